#include "hostlink/protocol.h"

namespace hostlink {

platform::PlistDictionary featuresPayload() {
  platform::PlistDictionary payload;
  payload.set(kSupportsSpacesKey, true);
  payload.set(kSpaceChangerKey, kSpacesNotification);
  payload.set(kSpaceHideKey, kSpaceHideNotification);
  return payload;
}

}  // namespace hostlink
