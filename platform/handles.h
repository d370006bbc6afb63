// Owning handles for descriptors, directories, GLib and libplist objects, so nothing leaks on
// an early return or a throw.
#pragma once

#include <dirent.h>
#include <gio/gio.h>
#include <plist/plist.h>

#include <memory>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

// A std::unique_ptr calls its deleter only for a pointer that is not null, so none of these checks
// for it. The handle drops one reference; the object lives on while others hold one.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
// Frees the node with its children: own the root alone, and never a node borrowed from inside a
// tree, which would be freed twice.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirClose>;

}  // namespace platform
