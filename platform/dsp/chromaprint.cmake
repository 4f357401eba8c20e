# The Chromaprint fingerprint component (libchromaprint from Debian's libchromaprint-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CHROMAPRINT REQUIRED IMPORTED_TARGET libchromaprint)
add_library(quor_dsp_chromaprint STATIC ${CMAKE_CURRENT_LIST_DIR}/chromaprint_dsp.cpp)
target_include_directories(quor_dsp_chromaprint PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>
                           $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(quor_dsp_chromaprint PUBLIC PkgConfig::CHROMAPRINT)
set_target_properties(quor_dsp_chromaprint PROPERTIES POSITION_INDEPENDENT_CODE ON)
orvex_target_warnings(quor_dsp_chromaprint)
