#include "platform/bus/variant_mapping.h"

#include "platform/dbus/bus_size.h"

#include <gtest/gtest.h>

#include <string>

using platform::fromVariant;
using platform::GVariantPtr;
using platform::PlistArray;
using platform::PlistData;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::toVariant;

namespace {

PlistDictionary everyKind() {
  PlistDictionary inner;
  inner.set("deep", "yes");
  PlistDictionary d;
  d.set("b", true);
  d.set("i", int32_t{-7});
  d.set("x", int64_t{1} << 40);
  d.set("d", 2.5);
  d.set("s", "héllo 𝄞");
  d.set("ay", PlistData{0, 1, 255});
  d.set("av", PlistArray{PlistValue(1), PlistValue("two")});
  d.set("a{sv}", inner);
  return d;
}

GVariantPtr parse(const char* text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return GVariantPtr(v ? g_variant_take_ref(v) : nullptr);
}

}  // namespace

TEST(VariantMapping, EveryKindUsesItsWireTypeAndRoundTrips) {
  const PlistDictionary d = everyKind();
  GVariantPtr v = toVariant(d);
  ASSERT_TRUE(g_variant_is_of_type(v.get(), G_VARIANT_TYPE("a{sv}")));
  for (const auto& [key, value] : d) {
    GVariantPtr item(g_variant_lookup_value(v.get(), key.c_str(), nullptr));
    ASSERT_TRUE(item) << key;
    EXPECT_STREQ(g_variant_get_type_string(item.get()), key.c_str());
  }
  const auto back = fromVariant(v.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, PlistValue(d));
}

TEST(VariantMapping, StringsTheBusCannotCarryAreSentWithReplacementCharacters) {
  PlistDictionary d;
  d.set("nul", std::string("a\0b", 3));
  d.set("bad", std::string("x\xC0\x80y\xED\xA0\x80"));  // overlong NUL, encoded surrogate
  // Noncharacters U+FFFF, U+FDD0, U+1FFFE between their neighbours U+FFFD, U+FDCF, U+FDF0.
  d.set("nonchar", std::string("\xEF\xBF\xBF\xEF\xBF\xBD\xEF\xB7\x90\xEF\xB7\x8F\xEF\xB7\xB0"
                               "\xF0\x9F\xBF\xBE"));
  GVariantPtr v = toVariant(d);
  const auto back = fromVariant(v.get());
  ASSERT_TRUE(back);
  const auto& out = *back->as<PlistDictionary>();
  EXPECT_EQ(*out.find("nul")->as<std::string>(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(*out.find("bad")->as<std::string>(),
            "x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(*out.find("nonchar")->as<std::string>(),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xB7\x8F\xEF\xB7\xB0\xEF\xBF\xBD");
}

TEST(VariantMapping, ReadsWhatHostsInOtherLanguagesSend) {
  struct Case {
    const char* text;
    PlistValue expected;
  };
  const Case cases[] = {
      {"uint32 7", PlistValue(int64_t{7})},
      {"byte 0x20", PlistValue(int32_t{32})},
      {"int16 -3", PlistValue(int32_t{-3})},
      {"objectpath '/a/b'", PlistValue("/a/b")},
      {"['x', 'y']", PlistValue(PlistArray{PlistValue("x"), PlistValue("y")})},
      {"<<'wrapped'>>", PlistValue("wrapped")},
  };
  for (const auto& c : cases) {
    GVariantPtr v = parse(c.text);
    const auto value = fromVariant(v.get());
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.expected) << c.text;
  }
  GVariantPtr dict = parse("{'k': 'v'}");  // a{ss}
  const auto value = fromVariant(dict.get());
  ASSERT_TRUE(value && value->as<PlistDictionary>());
  EXPECT_EQ(*value->as<PlistDictionary>()->find("k"), PlistValue("v"));
}

TEST(VariantMapping, RejectsWhatHasNoPropertyListValue) {
  for (const char* text : {"handle 1", "(1, 2)", "{1: 'v'}", "uint64 18446744073709551615",
                           "@ms nothing", "{'k': <handle 0>}"}) {
    GVariantPtr v = parse(text);
    EXPECT_FALSE(fromVariant(v.get())) << text;
  }
  // Nesting past 64 levels is refused rather than followed.
  std::string deep = "1";
  for (int i = 0; i < 70; ++i) deep = "<" + deep + ">";
  GVariantPtr v = parse(deep.c_str());
  EXPECT_FALSE(fromVariant(v.get()));
}

TEST(VariantMapping, TheWireSizeBoundIsNeverBelowTheWireSize) {
  PlistDictionary invalid;  // each bad byte goes out as three
  invalid.set(std::string(10, '\xff'), std::string(100, '\xfe'));
  PlistDictionary nested;
  nested.set("a", PlistArray{PlistValue(PlistDictionary()), PlistValue(PlistArray{}),
                             PlistValue(everyKind()), PlistValue(PlistData(9, 1))});
  nested.set("d", invalid);
  PlistDictionary manySmall;
  for (int i = 0; i < 200; ++i) manySmall.set(std::to_string(i), i % 2 ? PlistValue(true) : "");
  for (const PlistDictionary& d : {PlistDictionary(), everyKind(), invalid, nested, manySmall}) {
    const GVariantPtr v = toVariant(d);
    EXPECT_GE(platform::wireSizeBound(d), platform::wireSize(v.get()).bytes + 7)  // any offset
        << platform::GCharPtr(g_variant_print(v.get(), TRUE)).get();
  }
}
