# The orvex command-line tool. Its subcommands reach functions the shared library does not
# export, so it links the library's internal objects; CLI11 and nlohmann-json are header-only.
find_package(CLI11 REQUIRED CONFIG)
find_package(nlohmann_json 3 REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)

file(GLOB _orvex_commands CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmd_*.cpp)
add_executable(orvex ${CMAKE_CURRENT_SOURCE_DIR}/orvex_main.cpp ${_orvex_commands}
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_catalogue.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_listing.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_media.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_prefetch.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_progress.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_identify.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_identify_report.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/orvex_identify_run.cpp)
target_include_directories(orvex PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvex PRIVATE orvex_text orvex_support quor_manager quor_dsp_chromaprint CLI11::CLI11
                      nlohmann_json::nlohmann_json Threads::Threads)
# orvex identify is a host of the library: it links the shared library and reaches it through the
# public interface only.
target_link_libraries(orvex PRIVATE orvexfile)
# orvex catalogue and orvex identify: the catalogue component, TagLib for tags, FFmpeg to decode.
pkg_check_modules(ORVEX_MEDIA REQUIRED IMPORTED_TARGET taglib libavformat libavcodec libswresample
                  libavutil)
target_link_libraries(orvex PRIVATE quor_lookup_catalogue PkgConfig::ORVEX_MEDIA)
orvex_target_warnings(orvex)

if(ORVEX_TESTS)
  # The subcommands on documented examples, output compared byte for byte.
  add_test(NAME orvex_cli_text_and_path
           COMMAND ${CMAKE_COMMAND} -DORVEX=$<TARGET_FILE:orvex>
                   -P ${PROJECT_SOURCE_DIR}/tests/tools/orvex_cli_test.cmake)
  set_tests_properties(orvex_cli_text_and_path PROPERTIES LABELS tools)
endif()
