# The C interface from the outside: a C11 program that includes only the
# public header and links only libzol.so, and a check that the library
# exports the C functions and nothing else.
add_executable(capi_c_test ${CMAKE_CURRENT_SOURCE_DIR}/capi_c_test.c)
set_target_properties(capi_c_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(capi_c_test PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_include_directories(capi_c_test PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(capi_c_test PRIVATE zol)
add_test(NAME capi_c COMMAND capi_c_test)
set_tests_properties(capi_c PROPERTIES LABELS unit TIMEOUT 60)

# Every dynamic symbol libzol.so defines must belong to the C interface; the
# session functions must be among them.
add_test(NAME libzol_exports COMMAND sh -c [=[
  syms="$(nm -D --defined-only "$1" | awk '{print $NF}')" || exit 1
  extra="$(printf '%s\n' "$syms" | grep -Ev '^(zol_[a-z0-9_]+|qr_encode_text|qr_decode_image|qr_decode_gray)$')"
  if [ -n "$extra" ]; then echo "exported beyond the C interface:"; echo "$extra"; exit 1; fi
  for f in zol_init zol_init_with zol_status zol_goto zol_free; do
    printf '%s\n' "$syms" | grep -qx "$f" || { echo "missing export: $f"; exit 1; }
  done
]=] sh $<TARGET_FILE:zol>)
set_tests_properties(libzol_exports PROPERTIES LABELS unit TIMEOUT 60)
