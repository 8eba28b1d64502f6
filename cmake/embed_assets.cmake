# corvila_embed_assets(<target> <folder> [NAME <identifier>])
#
# Embeds every file below <folder> into <target> as a Brotli-compressed asset table,
# corvila::embedded::<identifier> (default: <target>), declared in
# "embedded/<identifier>.hpp". The blobs are pulled in by .incbin, never as C arrays.
# Compression runs only when a file of the folder changes; adding or removing a file
# re-runs CMake by itself (CONFIGURE_DEPENDS).
include_guard(GLOBAL)

# The blobs are assembled; languages can only be enabled for the whole tree at project().
get_property(enabled_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST enabled_languages)
  message(FATAL_ERROR "corvila_embed_assets needs ASM among the languages of project()")
endif()

if(NOT TARGET corvila_embed)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../tools/embed ${CMAKE_BINARY_DIR}/tools/embed)
endif()

function(corvila_embed_assets target folder)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  set(name ${target})
  if(ARG_NAME)
    set(name ${ARG_NAME})
  endif()
  cmake_path(ABSOLUTE_PATH folder NORMALIZE)
  string(REGEX REPLACE "/$" "" folder "${folder}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${folder}/*")

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_embed)
  set(blobs)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${folder} ${file})
    list(APPEND blobs ${out}/br/${rel}.br)
  endforeach()
  set(generated ${out}/${name}.S ${out}/${name}.cpp ${out}/include/embedded/${name}.hpp)
  # Rewritten only when the list changes: a removed file must re-run the command too,
  # which its vanished dependency alone would not do.
  list(JOIN files "\n" listing)
  set(previous "")
  if(EXISTS ${out}/files.txt)
    file(READ ${out}/files.txt previous)
  endif()
  if(NOT previous STREQUAL listing)
    file(WRITE ${out}/files.txt "${listing}")
  endif()

  add_custom_command(
    OUTPUT ${generated} ${blobs}
    COMMAND corvila_embed --input ${folder} --output ${out} --name ${name}
    DEPENDS corvila_embed ${out}/files.txt ${files}
    COMMENT "Compressing the assets of ${folder}"
    VERBATIM)
  # CMake cannot see what .incbin reads.
  set_source_files_properties(${out}/${name}.S TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${blobs}")
  target_sources(${target} PRIVATE ${generated})
  target_include_directories(${target} PUBLIC ${out}/include)
endfunction()
