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
set_property(GLOBAL PROPERTY BW_LIBRARIES "")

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
  install(TARGETS bw_${name} EXPORT BrackwaterTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  bw_install_headers(${name} ${headers})
  set_property(GLOBAL APPEND PROPERTY BW_LIBRARIES bw_${name})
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
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallHeaders.cmake\")")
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
  install(TARGETS bw_all EXPORT BrackwaterTargets)
  bw_install_headers("" ${PROJECT_SOURCE_DIR}/Brackwater.h)
endfunction()

function(bw_install_package)
  install(EXPORT BrackwaterTargets NAMESPACE Brackwater:: DESTINATION ${BW_CMAKE_INSTALL_DIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrackwaterConfig.cmake.in
    ${PROJECT_BINARY_DIR}/BrackwaterConfig.cmake INSTALL_DESTINATION ${BW_CMAKE_INSTALL_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/BrackwaterConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/BrackwaterConfig.cmake
                ${PROJECT_BINARY_DIR}/BrackwaterConfigVersion.cmake
          DESTINATION ${BW_CMAKE_INSTALL_DIR})
endfunction()
