#include "platform/archive_reader/keyed_unarchiver.h"

#include <limits>

#include "platform/archive_reader/archive_objects.h"
#include "platform/archive_reader/binary_plist_reader.h"

namespace platform {

std::optional<ObjectValue> unarchiveObject(std::string_view bytes, std::string& whyNot) {
  whyNot.clear();
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
    whyNot = "the archive is too large";
    return std::nullopt;
  }
  // Archives come binary; another archiver's XML is read as the same list made binary.
  std::optional<std::string> converted;
  if (bytes.substr(0, 6) != "bplist") {
    converted = archive::binaryOfXml(bytes);
    if (converted) bytes = *converted;
  }
  const auto plist = BinaryPlistReader::open(bytes);
  if (!plist) {
    whyNot = "not a property list with a dictionary at its top";
    return std::nullopt;
  }
  const auto frame = archive::frameOf(*plist, whyNot);
  if (!frame) return std::nullopt;
  archive::ArchiveReader reader(*plist, frame->objects, whyNot);
  auto value = reader.object(frame->root, 0);
  if (!value && whyNot.empty()) whyNot = "the archive is malformed";
  return value;
}

}  // namespace platform
