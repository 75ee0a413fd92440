# Run at install time (see bw_install_headers): copies headers into
# BW_HEADER_DESTINATION below the install prefix, with each include of one of
# the stack's own units written with the project's folder in front
# ("http/IdURI.h" becomes "brackwater/http/IdURI.h"). Installed, every header
# lives under include/brackwater/, and a user's include path holds only
# include/, so the layer folders never meet a user's own folders of the same
# name. Inside the source tree the units include each other from the tree's
# root, as before.
set(stage "${BW_HEADER_STAGE}")
file(MAKE_DIRECTORY "${stage}")
set(staged "")
foreach(header IN LISTS BW_HEADERS)
  file(READ "${header}" text)
  string(REGEX REPLACE "#include \"(${BW_HEADER_FOLDERS})/" "#include \"brackwater/\\1/" text "${text}")
  get_filename_component(name "${header}" NAME)
  set(copy "${stage}/${name}")
  set(old "")
  if(EXISTS "${copy}")
    file(READ "${copy}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${copy}" "${text}")
  endif()
  list(APPEND staged "${copy}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${BW_HEADER_DESTINATION}" TYPE FILE FILES ${staged})
