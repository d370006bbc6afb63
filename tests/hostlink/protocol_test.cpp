#include "hostlink/protocol.h"

#include <gtest/gtest.h>

#include "platform/variant_mapping.h"

TEST(FeaturesPayload, CarriesExactlyTheThreeFixedEntriesInOrder) {
  const auto payload = hostlink::featuresPayload();
  auto variant = platform::toVariant(payload);
  platform::GCharPtr text(g_variant_print(variant.get(), TRUE));
  EXPECT_STREQ(text.get(),
               "{'supportsSpaces': <true>, 'spaceChanger': <'qelo_LUMOX_spaces'>, "
               "'spaceHide': <'qelo_LUMOX_spaceHide'>}");
}
