# The launcher page (ui/): built with npm + vite into ${CMAKE_BINARY_DIR}/page whenever a file under ui/
# changed; kivo-client embeds that folder and `kivoctl serve-page` serves it.
find_program(KIVO_NPM npm REQUIRED)
find_program(KIVO_NODE node REQUIRED)

set(KIVO_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(KIVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
file(GLOB_RECURSE KIVO_PAGE_INPUTS CONFIGURE_DEPENDS
  ${KIVO_UI_DIR}/src/* ${KIVO_UI_DIR}/art/* ${KIVO_UI_DIR}/scripts/*)
list(APPEND KIVO_PAGE_INPUTS ${KIVO_UI_DIR}/index.html ${KIVO_UI_DIR}/vite.config.ts ${KIVO_UI_DIR}/tsconfig.json
  ${KIVO_UI_DIR}/package.json ${KIVO_UI_DIR}/package-lock.json)

add_custom_command(
  OUTPUT ${KIVO_PAGE_DIR}/index.html
  COMMAND bash ${KIVO_UI_DIR}/scripts/build-page.sh ${KIVO_PAGE_DIR} ${CMAKE_BINARY_DIR}/page-art
  DEPENDS ${KIVO_PAGE_INPUTS}
  WORKING_DIRECTORY ${KIVO_UI_DIR}
  COMMENT "Building the launcher page"
  USES_TERMINAL
  VERBATIM)
add_custom_target(kivo_page ALL DEPENDS ${KIVO_PAGE_DIR}/index.html)

# kivoctl serve-page: the page's folder from this build.
target_compile_definitions(kivoctl PRIVATE KIVO_PAGE_DIR="${KIVO_PAGE_DIR}")

if(KIVO_BUILD_TESTS)
  # The page's flows over its stores with a scripted bridge (Vitest, no browser).
  add_test(NAME page_flows COMMAND ${KIVO_NPM} test --silent WORKING_DIRECTORY ${KIVO_UI_DIR})
  set_tests_properties(page_flows PROPERTIES LABELS unit TIMEOUT 180)
  # The page in Chromium against kivoctl serve-page and kivo-devservice.
  add_test(NAME page_e2e COMMAND ${KIVO_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/page/run.mjs
    --kivoctl $<TARGET_FILE:kivoctl> --devservice $<TARGET_FILE:kivo-devservice> --page-dir ${KIVO_PAGE_DIR}
    --shots ${CMAKE_BINARY_DIR}/page-screenshots)
  set_tests_properties(page_e2e PROPERTIES LABELS e2e TIMEOUT 420)
  # The page by keyboard alone, axe-core on every screen, and every screen at 1280 x 720 and 1024 x 576.
  add_test(NAME page_access_e2e COMMAND ${KIVO_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/page/access.mjs
    --kivoctl $<TARGET_FILE:kivoctl> --devservice $<TARGET_FILE:kivo-devservice> --page-dir ${KIVO_PAGE_DIR}
    --shots ${CMAKE_BINARY_DIR}/page-screenshots)
  set_tests_properties(page_access_e2e PROPERTIES LABELS e2e TIMEOUT 420)
  # The page and the connection: metered, offline, play time, GameMode and MangoHud in the settings.
  add_test(NAME page_connection_e2e COMMAND ${KIVO_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/page/connection.mjs
    --kivoctl $<TARGET_FILE:kivoctl> --devservice $<TARGET_FILE:kivo-devservice>
    --stand-in $<TARGET_FILE:kivo-stand-in-network-manager> --page-dir ${KIVO_PAGE_DIR}
    --shots ${CMAKE_BINARY_DIR}/page-screenshots)
  set_tests_properties(page_connection_e2e PROPERTIES LABELS e2e TIMEOUT 420)
  # Sign Out with several players at once and busy loops beside them, round after round.
  add_test(NAME page_sign_out_e2e COMMAND ${KIVO_NODE} ${PROJECT_SOURCE_DIR}/tests/e2e/page/sign_out.mjs
    --kivoctl $<TARGET_FILE:kivoctl> --devservice $<TARGET_FILE:kivo-devservice> --page-dir ${KIVO_PAGE_DIR}
    --shots ${CMAKE_BINARY_DIR}/page-screenshots)
  set_tests_properties(page_sign_out_e2e PROPERTIES LABELS e2e TIMEOUT 420)
endif()
