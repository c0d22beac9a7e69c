# Compiles a folder of page files into the program as brotli blobs.
#
# Include after project(). Provides
#   kelvo_embed_assets        host tool (tools/embed_assets.cpp)
#   kelvo_assets_runtime      AssetTable and serving rules (src/shell/assets.cpp), include dir src/
#   PkgConfig::BROTLIENC, PkgConfig::BROTLIDEC, PkgConfig::BROTLI (both), OpenSSL::Crypto
# and the function
#   kelvo_embed_assets(TARGET <lib> INPUT_DIR <dir> [DEPENDS <files...>] [SHARED_BLOBS <dir>])
# which creates the static library <lib> defining shell::generated::kelvo_assets,
# kelvo_assets_count and kelvo_global_script_hash (declared in shell/assets.hpp).
# Without DEPENDS the input folder is globbed at configure time; when a build
# step produces the folder, pass that step's output (e.g. a stamp) instead.
# SHARED_BLOBS: a folder the trees embedding the same input share, so the
# input is compressed once for all of them.
include_guard(GLOBAL)

# .incbin needs an assembler; enable_language is only allowed at file scope.
enable_language(ASM)

find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

get_filename_component(KELVO_ASSETS_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

add_executable(kelvo_embed_assets "${KELVO_ASSETS_SOURCE_ROOT}/tools/embed_assets.cpp")
target_compile_features(kelvo_embed_assets PRIVATE cxx_std_20)
target_link_libraries(kelvo_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

add_library(kelvo_assets_runtime STATIC "${KELVO_ASSETS_SOURCE_ROOT}/src/shell/assets.cpp")
target_compile_features(kelvo_assets_runtime PUBLIC cxx_std_20)
target_include_directories(kelvo_assets_runtime PUBLIC "${KELVO_ASSETS_SOURCE_ROOT}/src")
target_link_libraries(kelvo_assets_runtime PUBLIC PkgConfig::BROTLIDEC)

function(kelvo_embed_assets)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;INPUT_DIR;SHARED_BLOBS" "DEPENDS")
  if(NOT ARG_TARGET OR NOT ARG_INPUT_DIR)
    message(FATAL_ERROR "kelvo_embed_assets: TARGET and INPUT_DIR are required")
  endif()
  get_filename_component(input "${ARG_INPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_gen")
  set(stamp "${out}/assets_gen.stamp")

  set(depends ${ARG_DEPENDS})
  if(NOT depends)
    file(GLOB_RECURSE depends CONFIGURE_DEPENDS "${input}/*")
  endif()

  # The tool leaves unchanged outputs untouched; the stamp is what the build
  # tracks, so an unchanged page neither reruns the compile nor relinks.
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${out}/assets_gen.S" "${out}/assets_gen.cpp"
    COMMAND kelvo_embed_assets "${input}" "${out}" kelvo_asset ${ARG_SHARED_BLOBS}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS kelvo_embed_assets ${depends}
    COMMENT "Embedding page assets from ${input}"
    VERBATIM)

  add_library(${ARG_TARGET} STATIC "${out}/assets_gen.S" "${out}/assets_gen.cpp" "${stamp}")
  target_link_libraries(${ARG_TARGET} PUBLIC kelvo_assets_runtime)
endfunction()
