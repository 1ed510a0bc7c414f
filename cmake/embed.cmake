# tvl_embed_files(<target> <name> NAMESPACE <ns> ENTRIES <symbol> <file> [<symbol> <file>...])
# Compiles the files into <target> as byte spans declared in the generated header "<name>.hpp".
#
# tvl_embed_texts(<target> <name> NAMESPACE <ns> ENTRIES <symbol> <file> [<symbol> <file>...])
# The same for text files (the page scripts), declared as std::string_view.
set(TVL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")
function(tvl_embed target name kind)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "NAMESPACE" "ENTRIES")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}")
  set(files "")
  list(LENGTH arg_ENTRIES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 1 ${last} 2)
    list(GET arg_ENTRIES ${i} file)
    list(APPEND files "${file}")
  endforeach()
  string(REPLACE ";" "|" entries "${arg_ENTRIES}")
  add_custom_command(
    OUTPUT "${base}.hpp" "${base}.cpp"
    COMMAND ${CMAKE_COMMAND} -DOUTPUT_BASE=${base} -DNAMESPACE=${arg_NAMESPACE} -DKIND=${kind} "-DENTRIES=${entries}"
            -P "${TVL_EMBED_SCRIPT}"
    DEPENDS ${files} "${TVL_EMBED_SCRIPT}"
    COMMENT "Embedding ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${base}.cpp" "${base}.hpp")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/embedded")
endfunction()

function(tvl_embed_files target name)
  tvl_embed(${target} ${name} bytes ${ARGN})
endfunction()

function(tvl_embed_texts target name)
  tvl_embed(${target} ${name} text ${ARGN})
endfunction()
