// Interface files: XML property lists in a bundle's resources, "<Name>.interface".
//
//   <dict>
//     <key>objects</key>
//     <array>
//       <dict>
//         <key>class</key><string>AppDelegate</string>
//         <key>ownerOutlet</key><string>delegate</string>   (optional)
//       </dict>
//     </array>
//   </dict>
//
// Each object is created through the class registry; an object with an ownerOutlet is
// connected to that outlet of the owner.
#pragma once

#include <string>

#include "platform/runtime/bundle.h"
#include "platform/runtime/object.h"

namespace platform {

inline constexpr const char* kInterfaceFileType = "interface";

// Loads the interface file `name` from `bundle` with `owner` as its owner. On success the
// outlets are connected and the owner has been sent awakeFromNib. A missing or unreadable
// file or an unknown class is a failure that connects nothing; an outlet the owner does not
// have is a failure too. awakeFromNib is sent on success only.
bool loadInterfaceFile(const Bundle& bundle, const std::string& name, Object& owner);

}  // namespace platform
