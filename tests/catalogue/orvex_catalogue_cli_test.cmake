# orvex catalogue on generated, tagged audio: build, build again (nothing added twice), an
# unreadable file reported and skipped, info, text and fingerprint lookups, a listing import, the
# default catalogue when none is named.
# Run as: cmake -DORVEX=<orvex> -DSOX=<sox> -DWORK=<dir> -P orvex_catalogue_cli_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/music/a1 ${WORK}/music/a2)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc ${rc} PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_match text pattern what)
  if(NOT "${text}" MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected /${pattern}/ in:\n${text}")
  endif()
endfunction()

foreach(i 1 2 3)
  math(EXPR f1 "300 + ${i} * 97")
  math(EXPR f2 "520 + ${i} * 31")
  math(EXPR t "${i} + 2")
  run(${SOX} -n -r 22050 -c 1 --comment "TITLE=Song ${i}" --comment "ARTIST=Tone Band"
      --comment "ALBUM=Sine Album" --comment "TRACKNUMBER=${i}" ${WORK}/music/a1/0${i}.flac
      synth 30 sine ${f1} sine ${f2} tremolo ${t})
endforeach()
foreach(i 1 2)
  math(EXPR band "800 * ${i}")
  run(${SOX} -n -r 22050 -c 1 --comment "TITLE=Other ${i}" --comment "ARTIST=Noise Duo"
      --comment "ALBUM=Second" --comment "TRACKNUMBER=${i}" ${WORK}/music/a2/0${i}.flac
      synth 30 pinknoise band ${band} 300 tremolo 5)
endforeach()
file(WRITE ${WORK}/music/a2/broken.mp3 "not audio at all")

run(${ORVEX} catalogue build ${WORK}/c.db ${WORK}/music --jobs 2)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build failed: ${err}")
endif()
expect_match("${out}" "albums added: 2, tracks added: 5" "first build")
expect_match("${err}" "skipped .*broken.mp3" "unreadable file")
run(${ORVEX} catalogue build ${WORK}/c.db ${WORK}/music)
expect_match("${out}" "albums added: 0, tracks added: 0, tracks already present: 5" "second build")

run(${ORVEX} catalogue info ${WORK}/c.db)
expect_match("${out}" "\"albums\": 2" "info albums")
expect_match("${out}" "\"fingerprints\": 5" "info fingerprints")
expect_match("${out}" "\"schema_version\": 5" "info version")

run(${ORVEX} catalogue lookup ${WORK}/c.db --artist "tone bnad" --title "song 2")
expect_match("${out}" "\"resultcount\": \"1\"" "text lookup count")
expect_match("${out}" "\"track\": \"2\"" "text lookup track")
run(${ORVEX} catalogue lookup ${WORK}/c.db --fingerprint ${WORK}/music/a2/02.flac)
expect_match("${out}" "\"title\": \"Second\"" "fingerprint lookup album")
expect_match("${out}" "\"track\": \"2\"" "fingerprint lookup track")

run(${SOX} -n -r 22050 -c 1 ${WORK}/loose.wav synth 30 sine 440 sine 700 tremolo 7)
file(WRITE ${WORK}/listing.json [=[
{"albums": [{"title": "Listed", "artist": "Lister", "year": 2001, "type": "quor_albumtype_single",
  "tracks": [{"number": 1, "title": "From A File", "file": "loose.wav"},
             {"number": 2, "title": "Without A File"}]}]}
]=])
run(${ORVEX} catalogue import ${WORK}/c.db ${WORK}/listing.json)
expect_match("${out}" "albums added: 1, tracks added: 2" "import")
run(${ORVEX} catalogue import ${WORK}/c.db ${WORK}/listing.json)
expect_match("${out}" "albums added: 0, tracks added: 0" "import again")
file(WRITE ${WORK}/bad.json "{\"albums\": [{\"tracks\": []}]}")
run(${ORVEX} catalogue import ${WORK}/c.db ${WORK}/bad.json)
expect_match("${err}" "\"title\" is missing" "bad listing")

file(WRITE ${WORK}/not.db "plain text")
run(${ORVEX} catalogue info ${WORK}/not.db)
if(rc EQUAL 0)
  message(FATAL_ERROR "info on a text file succeeded")
endif()
expect_match("${err}" "not an orvex catalogue" "not a catalogue")

# Without a catalogue argument the commands use $XDG_DATA_HOME/orvex/catalogue.db; build makes
# the folder. A folder given twice is read once.
set(xdg ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${WORK}/data)
run(${xdg} ${ORVEX} catalogue build ${WORK}/music/a1 ${WORK}/music/a1)
expect_match("${out}" "albums added: 1, tracks added: 3, tracks already present: 0" "default build")
if(NOT EXISTS ${WORK}/data/orvex/catalogue.db)
  message(FATAL_ERROR "build without a catalogue argument made no ${WORK}/data/orvex/catalogue.db")
endif()
run(${xdg} ${ORVEX} catalogue build ${WORK}/music/a2)
expect_match("${out}" "albums added: 1, tracks added: 2" "default build, second folder")
run(${xdg} ${ORVEX} catalogue info)
expect_match("${out}" "\"tracks\": 5" "default info")
run(${xdg} ${ORVEX} catalogue lookup --artist "noise duo" --title "other 1")
expect_match("${out}" "\"title\": \"Second\"" "default lookup")
run(${xdg} ${ORVEX} catalogue import ${WORK}/listing.json)
expect_match("${out}" "albums added: 1, tracks added: 2" "default import")
run(${xdg} ${ORVEX} catalogue synth --tracks 20 --seed 3)
expect_match("${out}" "tracks added: 20" "default synth")

run(${ORVEX} catalogue synth ${WORK}/s.db --tracks 500 --seed 3)
expect_match("${out}" "tracks added: 500" "synth")
file(REMOVE_RECURSE ${WORK})
