# The one rule for the production bundle identifier, kept equal to the
# program's own check (src/environment/BundleIdentifier.h): every environment's identifier
# (the production one, and it followed by ".local", ".dev", ".staging" or
# ".beta") must be a well-known session-bus name, since the single-instance
# rule finds orbs by that name; and the last piece must not name another
# environment.
#
# Usable from a project and from `cmake -DORB_ID=<id> -P BundleIdentifier.cmake`
# (prints "accepted" or the reason and fails).

# Sets <out> to an empty text when <id> is accepted, else to the reason.
function(orb_production_bundle_id_problem id out)
  set(_element "[A-Za-z_-][A-Za-z0-9_-]*")
  string(LENGTH "${id}" _length)
  # REPLACE, not MATCH: MATCH fails outright on an empty last piece ("com.orb.").
  string(REGEX REPLACE "^.*\\." "" _last "${id}")
  if(NOT "${id}" MATCHES "^${_element}(\\.${_element})+$")
    set(${out} "needs two or more dot-separated pieces of letters, digits, '_' or '-', none empty and none starting with a digit" PARENT_SCOPE)
  elseif(_length GREATER 247)
    set(${out} "is longer than 247 characters (with \".staging\" it must fit a bus name's 255)" PARENT_SCOPE)
  elseif(_last MATCHES "^(local|dev|staging|beta)$")
    set(${out} "must not end in .local, .dev, .staging or .beta" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED ORB_ID)
  orb_production_bundle_id_problem("${ORB_ID}" _problem)
  if(_problem)
    message(FATAL_ERROR "'${ORB_ID}' ${_problem}")
  endif()
  message("accepted")
endif()
