# Every target of ours compiles clean under these warnings.
function(corvalo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
endfunction()
