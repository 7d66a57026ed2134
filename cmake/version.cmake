# The build's text: the version, and in a git work tree "+g" and the checked-out commit's short id
# ("0.50.7+g1a2b3c4"); a tree without git keeps the plain version.
#
# kvt_version_text(OUT VERSION SOURCE_DIR) sets OUT to the text and OUT_DEPENDS to the git files
# that change with the checked-out commit (HEAD, its branch's ref, packed-refs).
# As a script: cmake -DVERSION=0.50.7 -DSOURCE_DIR=DIR -P version.cmake prints both lines.
function(kvt_version_text out version source_dir)
  set(text ${version})
  set(depends "")
  find_program(KVT_GIT git)
  if(KVT_GIT)
    execute_process(COMMAND ${KVT_GIT} -C ${source_dir} rev-parse --path-format=absolute --show-toplevel
                    OUTPUT_VARIABLE top RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    get_filename_component(source_real ${source_dir} REALPATH)
    if(rc EQUAL 0)
      get_filename_component(top ${top} REALPATH)
    endif()
    # Only the tree's own repository counts, not one it happens to sit inside.
    if(rc EQUAL 0 AND top STREQUAL source_real)
      execute_process(COMMAND ${KVT_GIT} -C ${source_dir} rev-parse --short=7 HEAD
                      OUTPUT_VARIABLE commit RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
        set(text "${version}+g${commit}")
      endif()
      execute_process(COMMAND ${KVT_GIT} -C ${source_dir} rev-parse --symbolic-full-name HEAD
                      OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(names HEAD packed-refs)
      if(ref MATCHES "^refs/")
        list(APPEND names ${ref})
      endif()
      foreach(name ${names})
        execute_process(COMMAND ${KVT_GIT} -C ${source_dir} rev-parse --path-format=absolute --git-path ${name}
                        OUTPUT_VARIABLE path RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(rc EQUAL 0 AND EXISTS "${path}")
          list(APPEND depends ${path})
        endif()
      endforeach()
    endif()
  endif()
  set(${out} ${text} PARENT_SCOPE)
  set(${out}_DEPENDS ${depends} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kvt_version_text(text ${VERSION} ${SOURCE_DIR})
  message("${text}")
  message("${text_DEPENDS}")
endif()
