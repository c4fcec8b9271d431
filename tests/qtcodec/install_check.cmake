# Installs the build into a scratch prefix and checks that the codec
# component's module and resource file lie side by side, with the platform
# library where the module's run path looks for it.
# Usage: cmake -DBUILD=build-dir -DPREFIX=scratch -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}" OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(GLOB_RECURSE modules "${PREFIX}/*/QuorVideoCodec.so")
list(LENGTH modules n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "installed modules: ${modules}")
endif()
get_filename_component(dir "${modules}" DIRECTORY)
if(NOT EXISTS "${dir}/QuorVideoCodec.rsrc")
  message(FATAL_ERROR "no resource file beside ${modules}")
endif()
file(GLOB platform "${dir}/../../libquorplatform.so*")
if(NOT platform)
  message(FATAL_ERROR "libquorplatform is not two folders above the module")
endif()
