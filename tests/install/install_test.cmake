# cmake --install into a temporary prefix, then a tiny host built against the installed tree with
# find_package(OrvexFile) and with pkg-config, each run; the installed orvex tool runs too.
# Run as: cmake -DBUILD=<build tree> -DWORK=<dir> -DCONSUMER=<project> -DGENERATOR=<g> -P ...
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(file include/quor_orvex_file.h include/quor_manager.h include/chromaprint_dsp.h bin/orvex)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB pc ${prefix}/lib*/pkgconfig/orvexfile.pc ${prefix}/lib/*/pkgconfig/orvexfile.pc)
if(NOT pc)
  message(FATAL_ERROR "no orvexfile.pc installed")
endif()
list(GET pc 0 pc)
get_filename_component(pc_dir ${pc} DIRECTORY)
get_filename_component(libdir ${pc_dir} DIRECTORY)

foreach(way package pkgconfig)
  set(use_pc OFF)
  if(way STREQUAL "pkgconfig")
    set(use_pc ON)
  endif()
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run("configure (${way})" ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/${way} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DUSE_PKG_CONFIG=${use_pc})
  run("build (${way})" ${CMAKE_COMMAND} --build ${WORK}/${way})
  run("run (${way})" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/${way}/consumer)
  if(NOT out MATCHES "orvex-file 3.05.4.1615")
    message(FATAL_ERROR "consumer (${way}) printed: ${out}")
  endif()
endforeach()

# The installed tool finds its libraries by itself.
run("installed orvex" ${prefix}/bin/orvex text normalize "The Beatles")
if(out STREQUAL "")
  message(FATAL_ERROR "installed orvex printed nothing")
endif()
file(REMOVE_RECURSE ${WORK})
