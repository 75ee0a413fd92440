# Helpers shared by the subsystem folders.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BW_INCLUDE_INSTALL_DIR ${CMAKE_INSTALL_INCLUDEDIR}/brackwater)
# A user writes #include <brackwater/http/IdHTTP.h>, installed or from this
# build tree: here include/brackwater is the source tree itself.
set(BW_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
file(MAKE_DIRECTORY ${BW_BUILD_INCLUDE_DIR})
if(NOT EXISTS ${BW_BUILD_INCLUDE_DIR}/brackwater)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR} ${BW_BUILD_INCLUDE_DIR}/brackwater SYMBOLIC)
endif()
set(BW_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brackwater)
set(BW_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set_property(GLOBAL PROPERTY BW_LIBRARIES "")
set_property(GLOBAL PROPERTY BW_SYSTEM_LIBRARIES "")

# Flags for our own code: warnings on, sanitizers when asked.
add_library(bw_flags INTERFACE)
target_compile_options(bw_flags INTERFACE -Wall -Wextra)
if(BW_SANITIZE)
  target_compile_options(bw_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                            -fno-sanitize-recover=undefined)
  target_link_options(bw_flags INTERFACE -fsanitize=address,undefined)
endif()

# bw_add_layer(<name> DEPENDS <layers...> [LIBS <system libs...>])
# Builds every .cpp in the folder into the static library bw_<name>, exported as
# Brackwater::<name>, and installs the folder's headers under the include root.
# DEPENDS names the layers below that this one calls; a layer never names one
# above it.
function(bw_add_layer name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    # A layer whose first unit is still being written.
    return()
  endif()
  add_library(bw_${name} STATIC ${sources} ${headers})
  add_library(Brackwater::${name} ALIAS bw_${name})
  set_target_properties(bw_${name} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME brackwater_${name})
  target_include_directories(bw_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${BW_BUILD_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  foreach(dep IN LISTS ARG_DEPENDS)
    # A layer below whose first unit is still being written is skipped.
    if(TARGET bw_${dep})
      target_link_libraries(bw_${name} PUBLIC bw_${dep})
    endif()
  endforeach()
  target_link_libraries(bw_${name} PUBLIC ${ARG_LIBS})
  target_link_libraries(bw_${name} PRIVATE $<BUILD_INTERFACE:bw_flags>)
  install(TARGETS bw_${name} EXPORT BrackwaterTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
  bw_install_headers(${name} ${headers})
  set_property(GLOBAL APPEND PROPERTY BW_LIBRARIES bw_${name})
  # The pkg-config file names these for the layer (bw_write_pkgconfig).
  set_property(GLOBAL APPEND PROPERTY BW_SYSTEM_LIBRARIES ${ARG_LIBS})
endfunction()

# bw_install_headers(<folder> <headers...>): installs the headers under
# include/brackwater/<folder>, their includes of our own units written as
# "brackwater/<layer>/..." (cmake/InstallHeaders.cmake).
function(bw_install_headers folder)
  string(JOIN "|" folders ${BW_LAYERS})
  set(destination ${BW_INCLUDE_INSTALL_DIR})
  if(folder)
    string(APPEND destination /${folder})
  endif()
  install(CODE "
    set(BW_HEADERS \"${ARGN}\")
    set(BW_HEADER_FOLDERS \"${folders}\")
    set(BW_HEADER_DESTINATION \"${destination}\")
    set(BW_HEADER_STAGE \"${PROJECT_BINARY_DIR}/installed-headers/${folder}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHeaders.cmake\")"
    COMPONENT Development)
endfunction()

# The whole stack as one target, Brackwater::brackwater.
function(bw_add_aggregate)
  get_property(libs GLOBAL PROPERTY BW_LIBRARIES)
  add_library(bw_all INTERFACE)
  add_library(Brackwater::brackwater ALIAS bw_all)
  set_target_properties(bw_all PROPERTIES EXPORT_NAME brackwater)
  target_link_libraries(bw_all INTERFACE ${libs})
  target_include_directories(bw_all INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${BW_BUILD_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS bw_all EXPORT BrackwaterTargets COMPONENT Development)
  bw_install_headers("" ${PROJECT_SOURCE_DIR}/Brackwater.h)
endfunction()

# The installed package: the CMake package files, the pkg-config file, and the
# archives stripped of their debugging sections on a stripping install.
function(bw_install_package)
  install(EXPORT BrackwaterTargets NAMESPACE Brackwater:: DESTINATION ${BW_CMAKE_INSTALL_DIR}
          COMPONENT Development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrackwaterConfig.cmake.in
    ${PROJECT_BINARY_DIR}/BrackwaterConfig.cmake INSTALL_DESTINATION ${BW_CMAKE_INSTALL_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrackwaterConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/BrackwaterConfig.cmake
                ${PROJECT_BINARY_DIR}/BrackwaterConfigVersion.cmake
          DESTINATION ${BW_CMAKE_INSTALL_DIR} COMPONENT Development)
  bw_write_pkgconfig()
  install(FILES ${PROJECT_BINARY_DIR}/brackwater.pc DESTINATION ${BW_PKGCONFIG_INSTALL_DIR}
          COMPONENT Development)

  # CMake strips programs on `cmake --install --strip` (and for CPack's
  # CPACK_STRIP_FILES) but leaves static archives whole, since a full strip
  # would take the symbol table a linker needs. Their debugging sections are
  # most of their size, and a package of archives leaves them out the way
  # Debian's own -dev packages do.
  get_property(libs GLOBAL PROPERTY BW_LIBRARIES)
  set(archives "")
  foreach(lib IN LISTS libs)
    list(APPEND archives "$<TARGET_FILE_NAME:${lib}>")
  endforeach()
  if(CMAKE_STRIP AND archives)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
      set(libdir "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}")
    else()
      set(libdir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
    endif()
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        foreach(archive IN ITEMS ${archives})
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"${libdir}/\${archive}\"
                          RESULT_VARIABLE rc)
          if(rc)
            message(FATAL_ERROR \"stripping \${archive} failed\")
          endif()
        endforeach()
      endif()" COMPONENT Development)
  endif()
endfunction()

# Writes brackwater.pc from cmake/brackwater.pc.in. The paths are relative to
# the file's own folder, so one file serves every prefix: the configured one,
# `cmake --install --prefix`, and the Debian package's /usr.
function(bw_write_pkgconfig)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(BW_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(BW_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH up "/${BW_PKGCONFIG_INSTALL_DIR}" "/")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(BW_PC_PREFIX "\${pcfiledir}/${up}")
    set(BW_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(BW_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(BW_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()

  # The layers highest first, so each archive comes before the ones it calls.
  get_property(libs GLOBAL PROPERTY BW_LIBRARIES)
  list(REVERSE libs)
  set(BW_PC_LIBS "-L\${libdir}")
  foreach(lib IN LISTS libs)
    get_target_property(output ${lib} OUTPUT_NAME)
    string(APPEND BW_PC_LIBS " -l${output}")
  endforeach()

  # What the layers link, in pkg-config's words: a library with a .pc file of
  # its own is required by name, so pkg-config checks that it is there and
  # brings its flags; the rest are plain linker flags. A library the table
  # does not know stops the configure rather than leave a .pc that cannot link.
  get_property(system GLOBAL PROPERTY BW_SYSTEM_LIBRARIES)
  list(REVERSE system)
  list(REMOVE_DUPLICATES system)
  set(requires "")
  set(flags "")
  foreach(item IN LISTS system)
    if(item STREQUAL "psl")
      list(APPEND requires libpsl)
    elseif(item STREQUAL "idn2")
      list(APPEND requires libidn2)
    elseif(item STREQUAL "ZLIB::ZLIB")
      list(APPEND requires zlib)
    elseif(item STREQUAL "Threads::Threads")
      # Empty where the C library holds the thread functions itself.
      list(APPEND flags ${CMAKE_THREAD_LIBS_INIT})
    elseif(item IN_LIST CMAKE_DL_LIBS)
      list(APPEND flags -l${item})
    else()
      message(FATAL_ERROR "brackwater.pc: no pkg-config entry for the system library '${item}'; "
                          "add one in bw_write_pkgconfig (cmake/BrackwaterTargets.cmake)")
    endif()
  endforeach()
  list(JOIN requires " " BW_PC_REQUIRES)
  foreach(flag IN LISTS flags)
    string(APPEND BW_PC_LIBS " ${flag}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/brackwater.pc.in ${PROJECT_BINARY_DIR}/brackwater.pc @ONLY)
endfunction()
