// The pasteboard and drag and drop.
//
// A pasteboard holds declared types and, for each, optional content. The general pasteboard
// is the system clipboard as well (what is written to it is offered to other applications);
// it is also the pasteboard the views drag with. Colours travel under kColorPasteboardType,
// with an optional colour name, and texts under kStringPasteboardType.
//
// Drops: a view that accepts drops also derives from DropTarget and registers the types it
// takes. A drop reaches it only when the dragged pasteboard holds one of them; then it is
// asked draggingEntered (the operation it would do; none refuses), prepareForDragOperation
// and performDragOperation (either may refuse), concludeDragOperation, draggingEnded.
//
// Drags: dragImage starts a drag from a view. With a display it is a real drag through Qt;
// offscreen and under the scripted user it is synchronous: the drag is recorded (lastDrag)
// and ends at once, refused, so that a later drop() names the target explicitly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Color.h"
#include "toolkit/Events.h"
#include "toolkit/Geometry.h"
#include "toolkit/Graphics.h"

namespace tk {

class View;

inline const std::string kColorPasteboardType = "tk.color";
inline const std::string kStringPasteboardType = "tk.string";
// An image, as PNG bytes.
inline const std::string kImagePasteboardType = "tk.image";

class Pasteboard {
 public:
  // A private pasteboard (a drag's, a test's); not the clipboard.
  Pasteboard() = default;
  // The general pasteboard, shared by the whole process and mirrored to the system clipboard.
  static Pasteboard& general();

  // Replaces the types (and drops all content); returns the new change count.
  int declareTypes(const std::vector<std::string>& types);
  // Adds types to those declared, keeping the content; returns the change count.
  int addTypes(const std::vector<std::string>& types);
  int clearContents();
  std::vector<std::string> types() const;
  bool hasType(const std::string& type) const;
  // The first of `wanted` that is declared, or empty.
  std::string availableTypeFromArray(const std::vector<std::string>& wanted) const;
  // Rises at every change; a reader can tell whether the content is still what it saw.
  int changeCount() const;

  // Writing a type not declared declares it too.
  void writeColor(const Color& color, const std::string& name = {});
  std::optional<Color> readColor() const;
  // The name the colour was written with; empty when it had none.
  std::string colorName() const;

  void setString(const std::string& text, const std::string& type = kStringPasteboardType);
  std::optional<std::string> stringForType(const std::string& type = kStringPasteboardType) const;

  // An image under kImagePasteboardType; null when there is none or it does not decode.
  void writeImage(const Image& image);
  Image readImage() const;

  void setData(const std::string& type, std::vector<uint8_t> bytes);
  std::optional<std::vector<uint8_t>> dataForType(const std::string& type) const;

 private:
  friend struct PasteboardAccess;
  void changed();

  std::vector<std::string> types_;
  std::map<std::string, std::vector<uint8_t>> data_;
  std::optional<Color> color_;
  std::string colorName_;
  int changeCount_ = 0;
  bool general_ = false;
};

// Operations, as masks.
using DragOperation = unsigned;
inline constexpr DragOperation DragOperationNone = 0;
inline constexpr DragOperation DragOperationCopy = 1;
inline constexpr DragOperation DragOperationLink = 2;
inline constexpr DragOperation DragOperationGeneric = 4;
inline constexpr DragOperation DragOperationPrivate = 8;
inline constexpr DragOperation DragOperationMove = 16;
inline constexpr DragOperation DragOperationDelete = 32;
inline constexpr DragOperation DragOperationEvery = ~0u;

// What a drop target is told about the drag.
class DraggingInfo {
 public:
  DraggingInfo(const Pasteboard& pasteboard, View* source, DragOperation sourceMask,
               Point locationInWindow, Point locationInTarget, const Image* image = nullptr)
      : pasteboard_(&pasteboard), source_(source), mask_(sourceMask), window_(locationInWindow),
        target_(locationInTarget), image_(image) {}

  const Pasteboard& draggingPasteboard() const { return *pasteboard_; }
  // The view the drag started in; null for a drag from another application or from the
  // scripted user without a source.
  View* draggingSource() const { return source_; }
  DragOperation draggingSourceOperationMask() const { return mask_; }
  // In the target's window, y-up from the window's content bottom-left.
  Point draggingLocation() const { return window_; }
  // The same point in the target view's own coordinates.
  Point locationInView() const { return target_; }
  const Image* draggedImage() const { return image_; }

 private:
  const Pasteboard* pasteboard_;
  View* source_;
  DragOperation mask_;
  Point window_, target_;
  const Image* image_;
};

// Mixin of a view that accepts drops.
class DropTarget {
 public:
  virtual ~DropTarget();

  virtual DragOperation draggingEntered(const DraggingInfo&) { return DragOperationNone; }
  // While the drag moves over the target; by default what draggingEntered answered.
  virtual DragOperation draggingUpdated(const DraggingInfo& info);
  virtual void draggingExited(const DraggingInfo&) {}
  virtual bool prepareForDragOperation(const DraggingInfo&) { return true; }
  virtual bool performDragOperation(const DraggingInfo&) { return false; }
  virtual void concludeDragOperation(const DraggingInfo&) {}
  // After every drag that entered the target, dropped or not.
  virtual void draggingEnded(const DraggingInfo&) {}

  // Replaces the registered types. With a display, also lets real drags reach the view.
  void registerForDraggedTypes(const std::vector<std::string>& types);
  void unregisterDraggedTypes();
  const std::vector<std::string>& registeredDraggedTypes() const { return types_; }
  // True when `pasteboard` holds one of the registered types.
  bool acceptsTypesOf(const Pasteboard& pasteboard) const;

 private:
  friend struct DropDispatch;
  std::vector<std::string> types_;
  DragOperation lastEntered_ = DragOperationNone;
};

// Optional mixin of a view that starts drags.
class DraggingSource {
 public:
  virtual ~DraggingSource() = default;
  // The operations the source allows; every one by default.
  virtual DragOperation draggingSourceOperationMask(bool /*local*/) { return DragOperationEvery; }
  // The drag is over: the operation the target did, none when refused (the image slid back).
  virtual void draggedImageEnded(Point /*screenPoint*/, DragOperation /*operation*/) {}
};

struct DropResult {
  bool reached = false;  // the target was registered for one of the pasteboard's types
  DragOperation entered = DragOperationNone;
  bool prepared = false;
  bool performed = false;
  bool accepted() const { return performed; }
};

// The synchronous drop: runs the target's drop sequence at `pointInView` (the view's own
// coordinates) with `pasteboard`, as if `source` (may be null) had dragged it there.
// `target` must also be a DropTarget; a view that is not one is never reached.
DropResult drop(View& target, Point pointInView, const Pasteboard& pasteboard,
                View* source = nullptr, DragOperation sourceMask = DragOperationEvery);
// A colour drop, as the scripted user's `drop` line makes it: the colour (with its name)
// and, when a name is given, the name as text too, as a swatch list drags it.
DropResult dropColor(View& target, Point pointInView, const Color& color,
                     const std::string& name = {}, View* source = nullptr);

// A drag started by dragImage.
struct DragRecord {
  View* source = nullptr;
  Image image;
  Point at;      // the image's lower-left corner in the source view
  Point mouse;   // the pointer in the source view
  Size offset;
  Pasteboard pasteboard;  // as it was when the drag started
  bool slideBack = false;
  DragOperation operation = DragOperationNone;  // what the drop did
};

// Starts a drag of `image` from `source` with the content of `pasteboard`. `at` is the
// image's lower-left corner in the source view, `mouse` the pointer there. Returns the
// operation the target did, none when the drag was refused. `source` is told the end when
// it derives from DraggingSource.
DragOperation dragImage(View& source, const Image& image, Point at, Point mouse, Size offset,
                        const Pasteboard& pasteboard, bool slideBack);
// The same in the platform's order, the pointer taken from the drag event.
DragOperation dragImage(View& source, const Image& image, Point at, Size offset, const Event& event,
                        const Pasteboard& pasteboard, bool slideBack);
// The last drag started in this process.
std::optional<DragRecord> lastDrag();
// Makes dragImage synchronous even with a display (the scripted user sets this).
void setSynchronousDrags(bool on);
bool synchronousDrags();

}  // namespace tk
