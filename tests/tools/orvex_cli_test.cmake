# Runs the orvex tool's text and path subcommands on documented examples and compares standard
# output and the exit status exactly. Invoked as: cmake -DORVEX=<the tool> -P orvex_cli_test.cmake
if(NOT ORVEX)
  message(FATAL_ERROR "ORVEX (the path of the tool) is not set")
endif()

set(failures 0)

# check(<name> <expected exit status> <expected stdout> <arguments...>)
function(check name expected_status expected_output)
  execute_process(COMMAND ${ORVEX} ${ARGN}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status STREQUAL "${expected_status}" OR NOT output STREQUAL "${expected_output}")
    message(SEND_ERROR "${name}: exit status ${status} (expected ${expected_status})\n"
                       "stdout:\n[${output}]\nexpected:\n[${expected_output}]\nstderr:\n${errors}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
  set(last_errors "${errors}" PARENT_SCOPE)
endfunction()

# Normalization keys.
check(normalize 0 "wanderer\nthethe\nthe\nrock n roler\nsalt peper lime\naube claire\n!!!\n"
      text normalize "The Wanderers" "The The" "The" "Rock N' Rollers" "Salt, Pepper & Lime"
      "L'Aube Claire" "!!!")
check(normalize_diacritics 0 "creme brule boy\nstrase\naether wind\n"
      text normalize "Crème Brûlée Böys" "Straße" "Æther Wind")
check(normalize_all_hex 0 "take five\ntrack twenty one\n"
      text normalize --flags 0xFFFFFFFF "Take 5" "Track 21")
check(normalize_decimal_flags 0 "take 5\n" text normalize --flags 479 "Take 5")

# Letter-pair similarity and correlation scores.
check(similarity_raw 0 "75\n" text similarity "The Wanderers" "Wanderers")
check(similarity_edges 0 "66\n" text similarity ab ba)
check(similarity_per_word 0 "100\n" text similarity --mode 1 "ab  cd " "ab cd")
check(score_normalized 0 "100\n" text score "The Wanderers" "Wanderers")
# A text whose first character does not decode is absent: it scores 0, it is not a failure.
string(ASCII 255 invalid_byte)
check(score_absent 0 "0\n" text score "${invalid_byte}abc" "Wanderers")

# Path parsing, one JSON object per path; separators are normalized first.
check(path_parse 0
      "{\"path\": \"D:\\\\Music\\\\Band Name\\\\Album Name\\\\01 - Song Name.flac\", \"template\": 90, \"fields\": {\"_path_field_title\": \"Song Name\", \"_path_field_artist_trk\": \"Band Name\", \"_path_field_album\": \"Album Name\", \"_path_field_tracknum\": \"01\"}}
{\"path\": \"C:\\\\Music\\\\Album Name (1999)\\\\01 - Song Name.mp3\", \"template\": 29, \"fields\": {\"_path_field_title\": \"Song Name\", \"_path_field_album\": \"Album Name\", \"_path_field_tracknum\": \"01\", \"_path_field_year\": \"1999\"}}
{\"path\": \"03 - Song Name.mp3\", \"template\": 123, \"fields\": {\"_path_field_title\": \"Song Name\", \"_path_field_tracknum\": \"03\"}}
"
      path parse "D:\\Music\\Band Name\\Album Name\\01 - Song Name.flac"
      "C:/Music/Album Name (1999)/01 - Song Name.mp3" "03 - Song Name.mp3")
check(path_parse_values 0
      "{\"path\": \"205 - Title_With_Underscores%20Two.mp3\", \"template\": 123, \"fields\": {\"_path_field_title\": \"Title With Underscores Two\", \"_path_field_tracknum\": \"05\", \"_path_field_discnum\": \"2\"}}
{\"path\": \"Nothing.mp3\", \"template\": -1, \"fields\": {}}
{\"path\": \"\\\\\\\\\", \"template\": -1, \"fields\": {}}
"
      path parse "205 - Title_With_Underscores%20Two.mp3" "Nothing.mp3" "//")

# Invalid arguments: usage on stderr, exit status 2, nothing on stdout.
check(no_subcommand 2 "")
check(unknown_subcommand 2 "" bogus)
check(missing_text 2 "" text normalize)
check(bad_flags 2 "" text normalize --flags 0xZZ abc)
check(flags_too_large 2 "" text normalize --flags 0x100000000 abc)
check(bad_mode 2 "" text similarity --mode 2 a b)
check(missing_second_text 2 "" text similarity a)
check(missing_path 2 "" path parse)
if(NOT last_errors MATCHES "Usage:")
  message(SEND_ERROR "missing_path: no usage message on stderr:\n${last_errors}")
  math(EXPR failures "${failures} + 1")
endif()

# A library failure: the status in hex on stderr, exit status 1.
check(invalid_utf8 1 "" text normalize "ok${invalid_byte}")
if(NOT last_errors MATCHES "0x900503A0")
  message(SEND_ERROR "invalid_utf8: status missing from stderr:\n${last_errors}")
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) of the orvex tool failed")
endif()
