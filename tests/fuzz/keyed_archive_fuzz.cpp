// The keyed-archive reader on any bytes: an error or objects, never a crash; what it reads,
// written and read again, gives the same objects (with the writer's replacements: a NUL, and a
// byte of no valid sequence, becomes U+FFFD in every text; noncharacters stay, as the archive
// crosses the bus as bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/archive_reader/keyed_unarchiver.h"
#include "platform/base/text.h"
#include "platform/values/keyed_archive.h"

namespace {

using namespace platform;

std::string asWrittenText(const std::string& text) {
  return replacingInUtf8(text, [](char32_t c) { return c == 0; });
}

ObjectValue asWritten(const ObjectValue& value) {
  if (const auto* s = value.as<std::string>()) return ObjectValue(asWrittenText(*s));
  if (const auto* a = value.as<ObjectArray>()) {
    ObjectArray out;
    for (const auto& item : *a) out.push_back(asWritten(item));
    return ObjectValue(std::move(out));
  }
  if (const auto* d = value.as<ObjectDictionary>()) {
    ObjectDictionary out;
    for (const auto& [key, item] : *d) out.emplace_back(asWrittenText(key), asWritten(item));
    return ObjectValue(std::move(out));
  }
  const auto& styled = *value.as<AttributedString>();
  std::u16string text = styled.string();
  for (char16_t& unit : text) {
    if (unit == 0) unit = 0xFFFD;
  }
  AttributedString out(std::move(text));
  size_t at = 0;
  for (const auto& run : styled.runs()) {
    if (run.font)
      out.addFont(at, run.length,
                  Font{asWrittenText(run.font->name), run.font->pointSize, run.font->flags});
    at += run.length;
  }
  return ObjectValue(std::move(out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string whyNot;
  const auto value =
      unarchiveObject(std::string_view(reinterpret_cast<const char*>(data), size), whyNot);
  if (!value) {
    if (whyNot.empty()) std::abort();
    return 0;
  }
  const auto again = archivedData(*value);
  if (!again) std::abort();
  const auto back = unarchiveObject(
      std::string_view(reinterpret_cast<const char*>(again->data()), again->size()), whyNot);
  if (!back || !(*back == asWritten(*value))) std::abort();
  return 0;
}
