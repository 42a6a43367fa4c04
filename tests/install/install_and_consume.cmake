# cmake -P script: install BUILD_DIR into WORK_DIR/prefix, then configure,
# build and run CONSUMER_DIR against it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(installed include/rivurov.h include/rivurov.hpp)
if(TOOLS)
  list(APPEND installed bin/rivurov)
endif()
foreach(f ${installed})
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# find_package(rivurov)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
# The installed tool finds the installed library by itself (relative RPATH).
if(TOOLS)
  run(${prefix}/bin/rivurov --version)
endif()
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib:${prefix}/lib64:$ENV{LD_LIBRARY_PATH}")
run(${WORK_DIR}/consumer/consumer)
run(${WORK_DIR}/consumer/consumer_cpp)

# pkg-config, where it is installed (shared builds: the .pc names -lrivurov)
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG AND SHARED)
  file(GLOB pcdirs ${prefix}/lib*/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "${pcdirs}")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs rivurov OUTPUT_VARIABLE flags
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know rivurov")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} -std=c99 ${CONSUMER_DIR}/main.c ${flags} -o ${WORK_DIR}/consumer_pc)
  run(${WORK_DIR}/consumer_pc)
endif()
message(STATUS "installed library found and used")
