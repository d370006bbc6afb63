/*
 * Prepares a keyed archive for ArchiveReader: an XML list is turned into binary bytes, and an
 * archive's frame is checked to yield its object array and root reference. ArchivedArray::open
 * converts bytes without the "bplist" prefix, opens a BinaryPlistReader on the result, and calls
 * frameOf before building its ArchiveReader.
 */
#include "platform/archive_reader/archive_objects.h"

#include <plist/plist.h>

#include <cstdlib>

#include "platform/archive_reader/plist_nodes.h"

namespace platform::archive {

std::optional<std::string> binaryOfXml(std::string_view bytes) {
  const PlistPtr list = plistFromMemory(bytes);
  if (!list) return std::nullopt;
  char* binary = nullptr;
  uint32_t length = 0;
  plist_to_bin(list.get(), &binary, &length);
  if (!binary) return std::nullopt;
  // Copied by length, since binary data may contain NUL bytes; the copy lets libplist's buffer be
  // freed here.
  std::string copy(binary, length);
  std::free(binary);
  return copy;
}

std::optional<Frame> frameOf(const BinaryPlistReader& plist, std::string& whyNot) {
  const auto fail = [&](const char* why) -> std::optional<Frame> {
    whyNot = why;
    return std::nullopt;
  };
  const auto archive = plist.object(plist.top());
  if (!archive || archive->kind != Kind::Dictionary) {
    return fail("not a property list with a dictionary at its top");
  }
  const auto member = [&](const Node& dictionary, std::string_view key) -> std::optional<Node> {
    const auto ref = plist.find(dictionary, key);
    return ref ? plist.object(*ref) : std::nullopt;
  };
  const auto archiver = member(*archive, "$archiver");
  if (!archiver || !plist.isString(*archiver, kArchiverName)) {
    return fail("$archiver is not NSKeyedArchiver");
  }
  const auto version = member(*archive, "$version");
  if (!version || plist.integer(*version) != kArchiveVersion) {
    return fail("$version is not 100000");
  }
  const auto objects = member(*archive, "$objects");
  // The count is tested before item 0 is referenced, so an empty array fails the check below.
  const auto first = objects && objects->kind == Kind::Array && objects->count > 0
                         ? plist.object(plist.reference(*objects, 0))
                         : std::nullopt;
  // ArchiveReader treats index 0 as nil without reading it, so this slot must hold "$null".
  if (!first || !plist.isString(*first, "$null")) {
    return fail("$objects does not begin with $null");
  }
  const auto top = member(*archive, "$top");
  const auto root = top && top->kind == Kind::Dictionary ? member(*top, "root") : std::nullopt;
  if (!root) return fail("$top has no root");
  // The root is still an unresolved reference; ArchiveReader::arrayItems checks that it is a UID
  // within "$objects".
  return Frame{*objects, *root};
}

}  // namespace platform::archive
