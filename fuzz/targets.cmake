# The seed writer of fuzz/make-corpus: our own writers through the linked handlers, built with the
# normal toolchain.
add_executable(fuzz-make-seeds ${CMAKE_CURRENT_SOURCE_DIR}/MakeSeeds.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/harness/LinkedModule.cpp)
target_include_directories(fuzz-make-seeds PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
# The format rows' list of module entries (moduleEntries) is among the codecs' sources.
target_link_libraries(fuzz-make-seeds PRIVATE audioprocs_formats audioprocs_codecs audioprocs_host
                                              audioprocs_warnings)

# libFuzzer programs, one per target of targets/FuzzTargets.h, each with its own instrumented copy
# of the host layer, the core and the formats (linked statically, not through the module).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "the fuzz targets need clang++ (-DCMAKE_CXX_COMPILER=clang++); none are built")
  return()
endif()

set(AUDIOPROCS_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                          -fno-omit-frame-pointer -g)

# The sources of the libraries under test, as their own CMakeLists list them.
set(fuzz_library_sources)
foreach(library IN ITEMS audioprocs_host audioprocs_core audioprocs_extended80 audioprocs_formats
                        audioprocs_codecs)
  get_target_property(sources ${library} SOURCES)
  get_target_property(directory ${library} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${directory}/${source})
    endif()
    list(APPEND fuzz_library_sources ${source})
  endforeach()
endforeach()

file(GLOB fuzz_target_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/targets/*.cpp
                                                ${CMAKE_CURRENT_SOURCE_DIR}/harness/*.cpp)
# The application library's sources too: the describer, the option readers (--raw-in, --mix) and
# the C API's writers, whose mix of input channels and whose resampler the targets drive. The
# resampler's libsoxr stays in its plugin, which the program loads from the build's module folder
# as the library does (../lib/audioprocs beside bin/).
get_target_property(app_sources audioprocs_app_objects SOURCES)
foreach(source IN LISTS app_sources)
  if(NOT IS_ABSOLUTE ${source})
    set(source ${PROJECT_SOURCE_DIR}/app/${source})
  endif()
  list(APPEND fuzz_target_sources ${source})
endforeach()

add_library(audioprocs_fuzz_objects STATIC ${fuzz_library_sources} ${fuzz_target_sources})
target_include_directories(audioprocs_fuzz_objects PUBLIC
  ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/host/include ${PROJECT_SOURCE_DIR}/app/include
  ${PROJECT_SOURCE_DIR}/host/src
  ${PROJECT_SOURCE_DIR}/host/testing ${CMAKE_CURRENT_SOURCE_DIR}
  # The application's headers as installed (audioprocs/AudioHeader.h beside AudioStream.h).
  $<TARGET_PROPERTY:audioprocs_app_objects,INTERFACE_INCLUDE_DIRECTORIES>)
# The application's own definitions (where the module and the plugins are looked for, its version)
# and the headers of the plugins' libraries, which its sources see.
target_compile_definitions(audioprocs_fuzz_objects PRIVATE
  $<TARGET_PROPERTY:audioprocs_app_objects,COMPILE_DEFINITIONS>)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_PLUGIN_HEADERS REQUIRED cairo fftw3f soxr)
target_include_directories(audioprocs_fuzz_objects SYSTEM PRIVATE ${FUZZ_PLUGIN_HEADERS_INCLUDE_DIRS})
target_compile_options(audioprocs_fuzz_objects PRIVATE ${AUDIOPROCS_FUZZ_FLAGS}
                                                       -fsanitize=fuzzer-no-link)
# GSM 06.10 of the codecs comes from libgsm, not instrumented.
target_link_libraries(audioprocs_fuzz_objects PRIVATE audioprocs_warnings PUBLIC ${CMAKE_DL_LIBS}
                                                                          Gsm::Gsm)

# fuzz_target(NAME FUNCTION): the program build/<preset>/bin/fuzz-NAME.
function(fuzz_target name function)
  add_executable(fuzz-${name} ${CMAKE_CURRENT_SOURCE_DIR}/LibFuzzerMain.cpp)
  target_compile_definitions(fuzz-${name} PRIVATE AUDIOPROCS_FUZZ_FUNCTION=${function})
  target_compile_options(fuzz-${name} PRIVATE ${AUDIOPROCS_FUZZ_FLAGS} -fsanitize=fuzzer)
  target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz-${name} PRIVATE audioprocs_fuzz_objects)
endfunction()

fuzz_target(read-8svx fuzzReadIff)
fuzz_target(read-snd fuzzReadSnd)
fuzz_target(read-aiff fuzzReadAiff)
fuzz_target(chunk-walk fuzzChunkWalk)
fuzz_target(write fuzzWrite)
fuzz_target(codec-aiff fuzzAiffCodec)
fuzz_target(codec-svx fuzzSvxCodec)
fuzz_target(codec-wav fuzzWavCodec)
fuzz_target(codec-au fuzzAuCodec)
fuzz_target(describe fuzzDescribe)
fuzz_target(raw-layout fuzzRawLayout)
fuzz_target(mix-text fuzzMixText)
fuzz_target(repair fuzzRepair)
fuzz_target(write-mix fuzzWriteMix)
fuzz_target(rate-pair fuzzRatePair)
fuzz_target(metadata fuzzMetadata)
