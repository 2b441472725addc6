# The terminal wallet end to end: tmux runs `zol tui` against a local
# `zol node` on port 19191. Skipped (77) where tmux is not installed.
if(TARGET zol_cli)
  add_test(NAME tui_e2e COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tui_e2e.sh $<TARGET_FILE:zol_cli>)
  set_tests_properties(tui_e2e PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK port19191 SKIP_RETURN_CODE 77)
endif()
