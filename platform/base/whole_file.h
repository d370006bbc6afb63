// A file rewritten whole, so that a reader (the node exporter's scrape) never sees half of it:
// the text goes to a temporary file beside it, which then takes its name in one step.
#pragma once

#include <string>

namespace platform {

// Writes `text` to `path`; false with `whyNot` when it could not. The temporary file's name does
// not end in ".prom", so the node exporter never reads it.
bool rewriteWhole(const std::string& path, const std::string& text, std::string& whyNot);

}  // namespace platform
