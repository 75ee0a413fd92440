# Installs the built tree into a scratch prefix, then builds and runs a small
# project that uses it, through find_package(Brackwater) and through
# pkg-config. The prefix is not the configured one, so this also shows that
# both package files find their files from where they lie.
include(${CMAKE_CURRENT_LIST_DIR}/Consumer.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
bw_check("install" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
bw_consumer_cmake(${prefix} ${WORK_DIR}/cmake)
file(GLOB_RECURSE pc ${prefix}/brackwater.pc)
get_filename_component(pcdir "${pc}" DIRECTORY)
bw_consumer_pkgconfig(${pcdir} ${WORK_DIR}/pkgconfig PKG_CONFIG_PATH=${pcdir})
