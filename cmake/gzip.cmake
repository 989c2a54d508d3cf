# tq_gzip(SOURCE OUTPUT): a build rule that compresses SOURCE to OUTPUT as
# Debian wants installed documentation: gzip -9, no name or time stamp in it.
function(tq_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()
