# Warnings for every target of the project; third-party headers come in as SYSTEM.
add_compile_options(-Wall -Wextra)
if(QUVEN_WERROR)
  add_compile_options(-Werror)
endif()
