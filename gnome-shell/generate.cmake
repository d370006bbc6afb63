# Makes one form of the extension from its source:
#   cmake -DFORM=legacy|modules -DIN=... -DOUT=... -DBUNDLES=path,path... -P generate.cmake
# Lines that begin with the form's mark are kept without it; the other form's lines are dropped.
file(READ ${IN} text)
if(FORM STREQUAL legacy)
  set(other modules)
else()
  set(other legacy)
endif()
string(REGEX REPLACE "\n//@${other}[^\n]*" "" text "${text}")
string(REGEX REPLACE "\n//@${FORM} ?" "\n" text "${text}")
string(REPLACE "," "', '" bundles "'${BUNDLES}'")
string(REPLACE "@LUMOX_EXTENSION_BUNDLES@" "${bundles}" text "${text}")
file(WRITE ${OUT} "${text}")
