#include "collector/records.h"

namespace collector {

void Records::add(std::initializer_list<std::string_view> fields) {
  for (std::string_view field : fields) {
    bytes_.append(field);
    bytes_.push_back('\0');
  }
}

}  // namespace collector
