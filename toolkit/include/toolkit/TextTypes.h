// Text settings shared by the controls and the text drawing routines.
#pragma once

namespace tk {

enum class TextAlignment { Left, Center, Right };

// Where a line too long for its room is cut with "…": Head/Start keep the end, Tail/End keep
// the start, Middle keeps both ends. The two spellings are the controls' and the drawing's.
enum class Truncation { None, Head, Middle, Tail, Start = Head, End = Tail };

}  // namespace tk
