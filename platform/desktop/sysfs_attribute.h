// sysfs attributes read as plain files: small texts that the kernel writes out at each read, and
// the links between devices. Each call reads one file once; none of them blocks for long.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The text of the attribute at `path` with its one trailing newline taken off, the rest as the
// kernel wrote it; nothing when it cannot be opened or read (an attribute that has nothing to
// tell may fail its read, as /sys/power/pm_wakeup_irq does).
std::optional<std::string> readAttribute(const std::string& path);

// An attribute that holds a decimal number and nothing else; nothing when it cannot be read or
// holds anything else.
std::optional<uint64_t> readUnsignedAttribute(const std::string& path);
std::optional<int> readIntAttribute(const std::string& path);

// The last part of the target of the link at `path` ("../../../bus/acpi" gives "acpi"); empty
// when `path` is not a link.
std::string linkTargetName(const std::string& path);

// Whether `path` is a folder, through links.
bool isFolder(const std::string& path);

}  // namespace platform
