# Compiles and links a small application from the installed tree with the flags that
# `pkg-config --cflags --libs oxa_api` prints (strict warnings, so the installed headers stay
# clean), then runs it.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
function(pkg_config out)
  execute_process(COMMAND pkg-config ${ARGN} oxa_api RESULT_VARIABLE rc OUTPUT_VARIABLE text
    ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${ARGN} oxa_api failed: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

pkg_config(version --modversion)
if(NOT version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "pkg-config gives version ${version}, the project is ${PROJECT_VERSION}")
endif()
pkg_config(flags --cflags --libs)
pkg_config(libdir --variable=libdir)
message(STATUS "pkg-config --cflags --libs oxa_api: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror
  ${SRC} ${flags} -o ${WORK_DIR}/consumer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer build failed")
endif()
# pkg-config gives no run path: the application's loader finds the library as any user's would
set(ENV{LD_LIBRARY_PATH} ${libdir})
execute_process(COMMAND ${WORK_DIR}/consumer ${PROJECT_MMP} WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "consumer run failed: ${rc}")
endif()
