# Makes one form of the extension from its source:
#   cmake -DFORM=legacy|modules -DIN=... -DOUT=... -DHOSTS=path,path... -DBUNDLES=path,path...
#     -P generate.cmake
# Lines that begin with the form's mark are kept without it; the other form's lines are dropped.
file(READ ${IN} text)
if(FORM STREQUAL legacy)
  set(other modules)
else()
  set(other legacy)
endif()
string(REGEX REPLACE "\n//@${other}[^\n]*" "" text "${text}")
string(REGEX REPLACE "\n//@${FORM} ?" "\n" text "${text}")
foreach(list HOSTS BUNDLES)
  string(REPLACE "," "', '" quoted "'${${list}}'")
  string(REPLACE "@LUMOX_EXTENSION_${list}@" "${quoted}" text "${text}")
endforeach()
file(WRITE ${OUT} "${text}")
