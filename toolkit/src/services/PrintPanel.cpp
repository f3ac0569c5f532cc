#include "services/PrintPanel.h"

namespace tk::detail {

std::optional<std::string> askPrintPath(const std::string&, const std::string& suggested) {
  if (suggested.empty()) return std::nullopt;
  return suggested;
}

}  // namespace tk::detail
