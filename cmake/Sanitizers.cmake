# CORVALO_SANITIZE="address;undefined" or "thread" instruments every target.
if(CORVALO_SANITIZE)
  list(JOIN CORVALO_SANITIZE "," _corvalo_san)
  add_compile_options(-fsanitize=${_corvalo_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_corvalo_san})
endif()
