#include "platform/bus/variant_mapping.h"

#include <limits>

#include "platform/base/text.h"

namespace platform {
namespace {

constexpr int kMaxDepth = 64;

GVariant* build(const PlistValue& value);

GVariant* buildDictionary(const PlistDictionary& dictionary) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [key, item] : dictionary) {
    g_variant_builder_add(&builder, "{sv}", busSafeString(key).c_str(), build(item));
  }
  return g_variant_builder_end(&builder);
}

GVariant* build(const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::Boolean:
      return g_variant_new_boolean(*value.as<bool>());
    case PlistValue::Kind::Int32:
      return g_variant_new_int32(*value.as<int32_t>());
    case PlistValue::Kind::Int64:
      return g_variant_new_int64(*value.as<int64_t>());
    case PlistValue::Kind::Real:
      return g_variant_new_double(*value.as<double>());
    case PlistValue::Kind::String:
      return g_variant_new_string(busSafeString(*value.as<std::string>()).c_str());
    case PlistValue::Kind::Data: {
      const PlistData& data = *value.as<PlistData>();
      return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
    }
    case PlistValue::Kind::Array: {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
      for (const auto& item : *value.as<PlistArray>()) {
        g_variant_builder_add(&builder, "v", build(item));
      }
      return g_variant_builder_end(&builder);
    }
    case PlistValue::Kind::Dictionary:
      return buildDictionary(*value.as<PlistDictionary>());
  }
  return g_variant_new_boolean(false);
}

// Every value is a variant in a{sv} or av: at most 7 bytes of padding, a signature of up to 7
// bytes (a{sv}), padding again and a length or fixed value of up to 8, and in a dictionary its
// entry's padding and key, whose length and NUL stay below 8 more.
constexpr size_t kNodeAllowance = 64;
// busSafeString turns each byte of an invalid sequence into U+FFFD, three bytes.
constexpr size_t kStringGrowth = 3;

size_t boundOf(const PlistValue& value);

size_t boundOf(const PlistDictionary& dictionary) {
  size_t bytes = kNodeAllowance;
  for (const auto& [key, item] : dictionary) bytes += kStringGrowth * key.size() + boundOf(item);
  return bytes;
}

size_t boundOf(const PlistValue& value) {
  switch (value.kind()) {
    case PlistValue::Kind::String:
      return kNodeAllowance + kStringGrowth * value.as<std::string>()->size();
    case PlistValue::Kind::Data:
      return kNodeAllowance + value.as<PlistData>()->size();
    case PlistValue::Kind::Array: {
      size_t bytes = kNodeAllowance;
      for (const auto& item : *value.as<PlistArray>()) bytes += boundOf(item);
      return bytes;
    }
    case PlistValue::Kind::Dictionary:
      return boundOf(*value.as<PlistDictionary>());
    default:
      return kNodeAllowance;
  }
}

std::optional<PlistValue> convert(GVariant* variant, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (g_variant_classify(variant)) {
    case G_VARIANT_CLASS_BOOLEAN:
      return PlistValue(g_variant_get_boolean(variant) != FALSE);
    case G_VARIANT_CLASS_BYTE:
      return PlistValue(static_cast<int32_t>(g_variant_get_byte(variant)));
    case G_VARIANT_CLASS_INT16:
      return PlistValue(static_cast<int32_t>(g_variant_get_int16(variant)));
    case G_VARIANT_CLASS_UINT16:
      return PlistValue(static_cast<int32_t>(g_variant_get_uint16(variant)));
    case G_VARIANT_CLASS_INT32:
      return PlistValue(static_cast<int32_t>(g_variant_get_int32(variant)));
    case G_VARIANT_CLASS_UINT32:
      return PlistValue(static_cast<int64_t>(g_variant_get_uint32(variant)));
    case G_VARIANT_CLASS_INT64:
      return PlistValue(static_cast<int64_t>(g_variant_get_int64(variant)));
    case G_VARIANT_CLASS_UINT64: {
      const guint64 u = g_variant_get_uint64(variant);
      if (u > static_cast<guint64>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return PlistValue(static_cast<int64_t>(u));
    }
    case G_VARIANT_CLASS_DOUBLE:
      return PlistValue(g_variant_get_double(variant));
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE:
      return PlistValue(std::string(g_variant_get_string(variant, nullptr)));
    case G_VARIANT_CLASS_VARIANT: {
      GVariantPtr inner(g_variant_get_variant(variant));
      return convert(inner.get(), depth + 1);
    }
    case G_VARIANT_CLASS_ARRAY: {
      const GVariantType* element = g_variant_type_element(g_variant_get_type(variant));
      if (g_variant_type_equal(element, G_VARIANT_TYPE_BYTE)) {
        gsize length = 0;
        const auto* bytes =
            static_cast<const uint8_t*>(g_variant_get_fixed_array(variant, &length, 1));
        return PlistValue(PlistData(bytes, bytes + length));
      }
      const gsize count = g_variant_n_children(variant);
      if (g_variant_type_is_dict_entry(element)) {
        if (!g_variant_type_equal(g_variant_type_key(element), G_VARIANT_TYPE_STRING)) {
          return std::nullopt;
        }
        PlistDictionary dictionary;
        for (gsize i = 0; i < count; ++i) {
          GVariantPtr entry(g_variant_get_child_value(variant, i));
          GVariantPtr key(g_variant_get_child_value(entry.get(), 0));
          GVariantPtr item(g_variant_get_child_value(entry.get(), 1));
          auto converted = convert(item.get(), depth + 1);
          if (!converted) return std::nullopt;
          dictionary.set(g_variant_get_string(key.get(), nullptr), std::move(*converted));
        }
        return PlistValue(std::move(dictionary));
      }
      PlistArray array;
      array.reserve(count);
      for (gsize i = 0; i < count; ++i) {
        GVariantPtr item(g_variant_get_child_value(variant, i));
        auto converted = convert(item.get(), depth + 1);
        if (!converted) return std::nullopt;
        array.push_back(std::move(*converted));
      }
      return PlistValue(std::move(array));
    }
    default:  // handles, tuples, maybes
      return std::nullopt;
  }
}

}  // namespace

size_t wireSizeBound(const PlistDictionary& dictionary) {
  return boundOf(dictionary);
}

GVariantPtr toVariant(const PlistValue& value) {
  return GVariantPtr(g_variant_ref_sink(build(value)));
}

GVariantPtr toVariant(const PlistDictionary& dictionary) {
  return GVariantPtr(g_variant_ref_sink(buildDictionary(dictionary)));
}

std::optional<PlistValue> fromVariant(GVariant* variant) {
  if (!variant) return std::nullopt;
  return convert(variant, 0);
}

}  // namespace platform
