# cmake --install: the public headers, liborvexfile, libquor_manager, the Chromaprint fingerprint
# component and the orvex tool, with a CMake package (find_package(OrvexFile)) and a pkg-config
# file (orvexfile). Installed libraries and the tool find each other relative to their own place.
include(CMakePackageConfigHelpers)

set(ORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvexFile)
set_target_properties(orvexfile quor_manager PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(orvexfile PROPERTIES EXPORT_NAME orvexfile)

# Trees without Chromaprint (the 32-bit ARM cross build) install the library and the manager only.
set(_installed_targets orvexfile quor_manager)
set(_installed_headers ${PROJECT_SOURCE_DIR}/include/quor_orvex_file.h
                       ${PROJECT_SOURCE_DIR}/include/quor_manager.h)
if(ORVEX_CHROMAPRINT)
  list(APPEND _installed_targets quor_dsp_chromaprint)
  list(APPEND _installed_headers ${PROJECT_SOURCE_DIR}/platform/dsp/chromaprint_dsp.h)
endif()
install(TARGETS ${_installed_targets} EXPORT OrvexFileTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${_installed_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT OrvexFileTargets NAMESPACE OrvexFile:: DESTINATION ${ORVEX_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrvexFileConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/OrvexFileConfig.cmake
                              INSTALL_DESTINATION ${ORVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvexFileConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvexFileConfig.cmake
              ${PROJECT_BINARY_DIR}/OrvexFileConfigVersion.cmake
        DESTINATION ${ORVEX_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so an installed tree can be moved.
file(RELATIVE_PATH ORVEX_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvexfile.pc.in ${PROJECT_BINARY_DIR}/orvexfile.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvexfile.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET orvex)
  file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(orvex PROPERTIES INSTALL_RPATH "$ORIGIN/${_bin_to_lib}")
  install(TARGETS orvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(ORVEX_TESTS AND ORVEX_TOOLS AND ORVEX_CHROMAPRINT AND NOT ORVEX_SANITIZE)
  # Installs into a temporary prefix and builds a tiny host against it, once with
  # find_package(OrvexFile) and once with pkg-config; the installed tool runs too. Sanitized trees
  # leave it out: their libraries need the sanitizer runtime that a plain consumer does not link.
  add_test(NAME orvex_install_consumer
           COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
                   -DWORK=${PROJECT_BINARY_DIR}/install_test
                   -DCONSUMER=${PROJECT_SOURCE_DIR}/tests/install/consumer
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -P ${PROJECT_SOURCE_DIR}/tests/install/install_test.cmake)
  set_tests_properties(orvex_install_consumer PROPERTIES LABELS tools RUN_SERIAL TRUE)
endif()
