// The scripted user's parser: words, comments and quotes, and each command's arguments
// checked before anything runs, so a faulty script queues nothing.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <foundation/Printable.h>

#include "toolkit/ScriptedUser.h"
#include "ui/ScriptInternal.h"

namespace tk::detail {

// Builds the prefix of a failure in the player, such as "demo.txt:12: "; the number is the line's
// place in the source, counted from 1.
std::string where(const ScriptLine& l) { return l.file + ":" + std::to_string(l.number) + ": "; }

// "#12" passes; a bare "#" and "#3a" do not. The player relies on this when it turns the text
// after the "#" into a number.
bool isIndexWord(const std::string& s) {
  return s.size() > 1 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), ::isdigit);
}

namespace {

// Appends the words to out, so after an unclosed quote the words before it are already there; the
// caller has to drop them.
bool splitWords(const std::string& text, std::vector<std::string>* out, std::string* err) {
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    if (i >= n) break;
    // A quote opens a quoted word only where a word begins. Inside a plain word it is an ordinary
    // character, so a"b c" gives the two words a"b and c".
    if (text[i] == '"') {
      size_t j = text.find('"', i + 1);
      if (j == std::string::npos) {
        *err = "unclosed quote";
        return false;
      }
      // No escapes are read, so a quoted word cannot hold a quote. An empty pair still counts as a
      // word, and quoted text starting with "#" is not taken for a comment.
      out->push_back(text.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < n && text[j] != ' ' && text[j] != '\t' && text[j] != '\r') ++j;
    std::string word = text.substr(i, j - i);
    // Only a "#" that begins a word is tested here: "#2" stays a word, "# note" ends the line, and
    // "a#b" is kept whole.
    if (word[0] == '#' && !isIndexWord(word)) break;  // a comment to the end of the line
    out->push_back(word);
    i = j;
  }
  return true;
}

// Writes *v even when it returns false, so callers may use the value only after a true result.
bool parseNumber(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::string c = s;
  *v = std::strtod(c.c_str(), &end);
  // The whole word must be used up, which rejects "12px"; the finite test rejects "inf", "nan" and
  // values too large for a double.
  return end && *end == 0 && std::isfinite(*v);
}

bool parseInt(const std::string& s, int lo, int hi, int* v) {
  double d;
  // The range is tested before the cast, because converting a double that does not fit an int is
  // undefined. A fraction such as 2.5 fails the floor test.
  if (!parseNumber(s, &d) || d != std::floor(d) || d < lo || d > hi) return false;
  *v = int(d);
  return true;
}

bool isOutlet(const std::string& s, bool windowAlone) {
  size_t slash = s.find('/');
  if (slash == std::string::npos) return windowAlone && !s.empty();
  // Both sides of the first slash must hold text: "Main/OK" passes, "/OK" and "Main/" do not.
  // Later slashes belong to the outlet part.
  return slash > 0 && slash + 1 < s.size();
}

// Returns an empty string for a good line, otherwise the complaint. w must hold at least the
// command word. The player indexes words without checking their count, so a looser rule here could
// make it read past the end.
std::string checkLine(const std::vector<std::string>& w) {
  const std::string& c = w[0];
  size_t n = w.size();
  // The bounds count arguments without the command word, hence n - 1.
  auto need = [&](size_t lo, size_t hi) -> std::string {
    if (n - 1 < lo || n - 1 > hi)
      return "'" + c + "' takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
             " argument" + (hi == 1 ? "" : "s") + ", not " + std::to_string(n - 1);
    return {};
  };
  auto outlet = [&](size_t i, bool alone) -> std::string {
    if (!isOutlet(w[i], alone)) return "'" + w[i] + "' is not WINDOW/OUTLET";
    return {};
  };
  std::string e;
  double d;
  int k;
  if (c == "hold") {
    if (n < 2) return "'hold' needs keys or 'none'";
    for (size_t i = 1; i < n; ++i) {
      const std::string& key = w[i];
      if (key != "none" && key != "option" && key != "alt" && key != "shift" && key != "command" &&
          key != "cmd" && key != "control" && key != "ctrl")
        return "unknown key '" + key + "' (option, shift, command, control or none)";
      if (key == "none" && n > 2) return "'none' stands alone";
    }
    return {};
  }
  // The count comes first: for a bare "click", outlet(1) would read a word that is not there.
  if (c == "click") return !(e = need(1, 1)).empty() ? e : outlet(1, false);
  // Must stand before the general "choose" rule, which would reject "menu" for having no slash.
  if (c == "choose" && n > 1 && w[1] == "menu") return need(2, 2);
  if (c == "type" || c == "choose" || c == "set") {
    if (!(e = need(2, 2)).empty() || !(e = outlet(1, false)).empty()) return e;
    return {};
  }
  if (c == "mouse") {
    // With the command counted, "mouse W/O down 10 20" is five words, and "clicks 2" makes seven.
    if (n != 5 && n != 7) return "'mouse' takes OUTLET down|drag|up X Y [clicks N] or OUTLET right X Y";
    if (!(e = outlet(1, false)).empty()) return e;
    if (w[2] != "down" && w[2] != "drag" && w[2] != "up" && w[2] != "right")
      return "'" + w[2] + "' is not down, drag, up or right";
    // d is scratch: only the form of the numbers is checked here, and nothing is kept.
    if (!parseNumber(w[3], &d) || !parseNumber(w[4], &d)) return "bad coordinates '" + w[3] + " " + w[4] + "'";
    if (n == 7 && w[2] == "right") return "a right click takes no 'clicks N'";
    if (n == 7 && (w[5] != "clicks" || !parseInt(w[6], 1, 100, &k))) return "expected 'clicks N' with N from 1 to 100";
    return {};
  }
  if (c == "drop" && n >= 5 && w[4] == "image") {
    if (n != 6) return "'drop OUTLET X Y image PATH' takes one path";
    if (!(e = outlet(1, false)).empty()) return e;
    if (!parseNumber(w[2], &d) || !parseNumber(w[3], &d)) return "bad coordinates '" + w[2] + " " + w[3] + "'";
    return {};
  }
  if (c == "drop") {
    if (n == 5 && w[4] == "dragged") {
      if (!(e = outlet(1, false)).empty()) return e;
      if (!parseNumber(w[2], &d) || !parseNumber(w[3], &d)) return "bad coordinates '" + w[2] + " " + w[3] + "'";
      return {};
    }
    if (n < 8) return "'drop' takes OUTLET X Y rgb R G B [name TEXT] [from OUTLET], OUTLET X Y image PATH, or OUTLET X Y dragged";
    if (!(e = outlet(1, false)).empty()) return e;
    if (!parseNumber(w[2], &d) || !parseNumber(w[3], &d)) return "bad coordinates '" + w[2] + " " + w[3] + "'";
    if (w[4] != "rgb") return "expected 'rgb R G B'";
    for (int i = 5; i < 8; ++i)
      if (!parseInt(w[i], 0, 255, &k)) return "colour component '" + w[i] + "' is not 0 to 255";
    // Options come in pairs from word 8, in either order: in "name Red from W/O" i is 8, then 10.
    // An odd word at the end has no value.
    for (size_t i = 8; i < n; i += 2) {
      if (i + 1 >= n) return "'" + w[i] + "' needs a value";
      if (w[i] == "name") continue;
      if (w[i] == "from") {
        if (!(e = outlet(i + 1, false)).empty()) return e;
        continue;
      }
      return "unexpected '" + w[i] + "' (name TEXT or from OUTLET)";
    }
    return {};
  }
  if (c == "alert") return need(1, 1);
  // The path is not looked up here; the player checks it when the panel is showing.
  if (c == "open" || c == "save") return need(1, 1);
  if (c == "pick") {
    if (n == 2 && w[1] == "cancel") return {};
    if (n != 4) return "'pick' takes R G B or cancel";
    for (int i = 1; i < 4; ++i)
      if (!parseInt(w[i], 0, 255, &k)) return "colour component '" + w[i] + "' is not 0 to 255";
    return {};
  }
  if (c == "wait") {
    if (!(e = need(1, 1)).empty()) return e;
    if (!parseInt(w[1], 0, 3600000, &k)) return "'" + w[1] + "' is not a number of milliseconds";
    return {};
  }
  if (c == "snapshot") {
    if (!(e = need(2, 2)).empty() || !(e = outlet(1, true)).empty()) return e;
    return {};
  }
  if (c == "expect") {
    if (n == 4 && w[2] == "cursor") return outlet(1, false);
    if (!(e = need(2, 2)).empty() || !(e = outlet(1, true)).empty()) return e;
    return {};
  }
  std::string msg = "unknown command '" + c + "'";
  static const std::vector<std::string> kCommands = {"hold", "click", "type",  "choose", "set",      "mouse", "drop",
                                                     "alert", "open", "save", "pick",   "wait", "snapshot", "expect"};
  // Only the closest name is offered: "clik" is one edit from "click".
  const std::vector<std::string> near = script::nearestOf(kCommands, c);
  return near.empty() ? msg : msg + " (did you mean " + near.front() + "?)";
}

// Counts the insertions, deletions and replacements between two words, ignoring case, with a
// single row of the usual table.
int editDistance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = int(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diag = row[0];
    row[0] = int(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      // up is the old value of this cell, which is the upper-left neighbour of the next one;
      // row[j] has already been overwritten.
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// The longest text a field takes (the platform's line edit holds no more).
constexpr size_t kLongestLine = 32767;

// Gathers the errors of all lines instead of stopping at the first. Good lines are appended even
// when the result is false, so callers pass a fresh vector and use it only on success.
bool parseScript(const std::string& text, const std::string& name, const std::string& baseDir,
                 std::vector<ScriptLine>* out, std::string* error) {
  // A byte-order mark that an editor put before the first line is no part of its command.
  const std::string_view kMark = "\xEF\xBB\xBF";
  std::istringstream in(text.compare(0, kMark.size(), kMark) == 0 ? text.substr(kMark.size()) : text);
  // The messages name the script and quote its words: shown, never obeyed, on a terminal.
  const std::string shownName = fdn::printable(name);
  std::string s, errors;
  int number = 0;
  while (std::getline(in, s)) {
    // Counted before anything is skipped, so blank and comment lines keep the numbers right.
    ++number;
    std::vector<std::string> words;
    std::string err;
    // A NUL would end the line's words and messages mid-way; a line longer than a text field
    // holds could not be typed whole.
    if (s.find('\0') != std::string::npos) err = "the line holds a NUL byte";
    else if (s.size() > kLongestLine) err = "the line is " + std::to_string(s.size()) + " bytes long, more than the " +
                                           std::to_string(kLongestLine) + " a text field holds";
    if (!err.empty() || !splitWords(s, &words, &err)) {
      errors += shownName + ":" + std::to_string(number) + ": " + fdn::printable(err) + "\n";
      continue;
    }
    if (words.empty()) continue;
    err = checkLine(words);
    if (!err.empty()) {
      errors += shownName + ":" + std::to_string(number) + ": " + fdn::printable(err) + "\n";
      continue;
    }
    out->push_back({name, number, baseDir, std::move(words)});
  }
  if (!errors.empty()) {
    // Drops the last newline, so the joined messages end without one.
    errors.pop_back();
    if (error) *error = errors;
    return false;
  }
  return true;
}

}  // namespace tk::detail

namespace tk::script {

// The limit grows with the word: up to 8 letters allow 2 edits, 12 letters allow 4.
std::vector<std::string> nearestOf(const std::vector<std::string>& names, const std::string& word) {
  // A slip of a letter or two, or of a third of a long name; the closest first, three at most.
  const int most = std::max(2, int(word.size()) / 3);
  std::vector<std::pair<int, std::string>> found;
  for (const std::string& n : names) {
    const int d = detail::editDistance(n, word);
    // A name listed twice is offered once.
    if (d <= most && std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.second == n; }))
      found.push_back({d, n});
  }
  // The stable sort leaves equally close names in the order the caller listed them.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < found.size() && i < 3; ++i) out.push_back(found[i].second);
  return out;
}

}  // namespace tk::script
