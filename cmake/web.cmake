# The browser build, with emscripten (emcmake): the layers below platform/ as they are,
# platform/web/ for the two ports over the page's terminal widget and canvas, main/web_main.cpp as
# the composition root, and the layer test suites run under node. The libraries come from
# scripts/build-wasm-deps (GMP, MPFR, zlib, libpng, googletest built for WebAssembly).
#
# TOLVENIK_WEB_THREADS: ON, the threaded build (main on a worker, the renderer's workers on
# more); OFF, the single-threaded build for pages without cross-origin isolation (Asyncify
# turns the waits into returns to the browser).
set(TOLVENIK_WASM_DEPS "" CACHE PATH "The prefix scripts/build-wasm-deps made for this variant")
option(TOLVENIK_WEB_THREADS "Threads (needs a cross-origin isolated page)" ON)
if(NOT EXISTS "${TOLVENIK_WASM_DEPS}/lib/libmpfr.a")
    message(FATAL_ERROR "TOLVENIK_WASM_DEPS (${TOLVENIK_WASM_DEPS}) holds no wasm MPFR: run scripts/build-wasm-deps")
endif()

# libc++ 13 has no std::bit_cast: one header of ours supplies it to every file.
add_compile_options(-fexceptions -include ${CMAKE_SOURCE_DIR}/cmake/web/std_bit_cast.h)
add_link_options(-fexceptions)
if(TOLVENIK_WEB_THREADS)
    add_compile_options(-pthread)
    add_link_options(-pthread)
endif()

function(tolvenik_wasm_library name file)
    add_library(Wasm::${name} STATIC IMPORTED)
    set_target_properties(Wasm::${name} PROPERTIES
        IMPORTED_LOCATION ${TOLVENIK_WASM_DEPS}/lib/${file}
        INTERFACE_INCLUDE_DIRECTORIES ${TOLVENIK_WASM_DEPS}/include
        INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()
tolvenik_wasm_library(gmp libgmp.a)
tolvenik_wasm_library(mpfr libmpfr.a Wasm::gmp)
tolvenik_wasm_library(zlib libz.a)
tolvenik_wasm_library(png libpng16.a Wasm::zlib)
set_property(TARGET Wasm::png APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    ${TOLVENIK_WASM_DEPS}/include/libpng16)

# One library a layer, as in the native build.
function(tolvenik_web_layer name)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${name}/*.cpp)
    add_library(tolvenik_${name} STATIC ${sources})
    target_include_directories(tolvenik_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(tolvenik_${name} PUBLIC ${ARGN})
endfunction()

tolvenik_web_layer(runtime Wasm::mpfr)
tolvenik_web_layer(console tolvenik_runtime)
tolvenik_web_layer(graphics tolvenik_console)
tolvenik_web_layer(render tolvenik_graphics)
# The double kernel's SIMD128 lane file; every engine that runs the page's threads has SIMD128.
set_source_files_properties(render/fast_projection_wasm.cpp PROPERTIES COMPILE_OPTIONS -msimd128)
tolvenik_web_layer(app tolvenik_render)
tolvenik_web_layer(terminal tolvenik_app Wasm::zlib)
# There is no libsixel for the browser, and the page needs no terminal picture.
get_target_property(terminal_sources tolvenik_terminal SOURCES)
list(FILTER terminal_sources EXCLUDE REGEX ".*/sixel_encoder\\.cpp$")
set_target_properties(tolvenik_terminal PROPERTIES SOURCES "${terminal_sources}")

# The platform for the browser: the two ports in platform/web/, and the native build's PNG
# encoding, whose bytes the page saves.
file(GLOB web_platform_sources CONFIGURE_DEPENDS platform/web/*.cpp)
add_library(tolvenik_platform STATIC ${web_platform_sources}
    platform/display/png_encoding.cpp)
target_include_directories(tolvenik_platform PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tolvenik_platform PUBLIC tolvenik_terminal Wasm::png)

add_library(tolvenik_main STATIC main/options.cpp)
target_include_directories(tolvenik_main PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tolvenik_main PUBLIC tolvenik_platform)
target_compile_definitions(tolvenik_main PUBLIC TOLVENIK_VERSION="${PROJECT_VERSION}")

# The program for the page: tolvenik.js (threads) or tolvenik-single.js, each with its .wasm,
# made by a factory function the page calls (createTolvenik, createTolvenikSingle).
set(web_link_options
    -sMODULARIZE=1 -sENVIRONMENT=web,worker -sINITIAL_MEMORY=134217728
    -sEXPORTED_FUNCTIONS=_main,_tolvenik_web_input_byte,_tolvenik_web_input_end,_tolvenik_web_again,_tolvenik_web_save,_tolvenik_web_drag
   
    --js-library ${CMAKE_SOURCE_DIR}/platform/web/web_page.js)
if(TOLVENIK_WEB_THREADS)
    set(web_output tolvenik)
    # The program's main on a worker, so the blocking waits stay as they are and the page stays
    # free; a pool of workers ready for the renderer's threads (it asks for at most one per
    # processor), so that none has to be started while the page waits.
    list(APPEND web_link_options -sEXPORT_NAME=createTolvenik -sPROXY_TO_PTHREAD=1
        "-sPTHREAD_POOL_SIZE=Math.min(navigator.hardwareConcurrency||4,32)+1")
else()
    set(web_output tolvenik-single)
    # The waits for keys and for the chunk workers' results return to the browser.
    list(APPEND web_link_options -sEXPORT_NAME=createTolvenikSingle -sASYNCIFY=1
        -sASYNCIFY_STACK_SIZE=65536 -sASYNCIFY_IMPORTS=tolvenik_page_chunk_wait,tolvenik_page_yield,tolvenik_page_input_wait)
endif()
add_executable(tolvenik_web main/web_main.cpp)
target_link_libraries(tolvenik_web PRIVATE tolvenik_main)
target_link_options(tolvenik_web PRIVATE ${web_link_options})
set_target_properties(tolvenik_web PROPERTIES OUTPUT_NAME ${web_output} SUFFIX .js
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/site
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/web_page.js)

# The single-threaded page's chunk workers: the kernel's module alone (render/ and the layers
# below it), its WebAssembly inside its JavaScript so that the page in one file can start it from
# a blob, with the worker's side of the pool before it.
if(NOT TOLVENIK_WEB_THREADS)
    add_executable(tolvenik_chunks main/web_chunk_worker.cpp)
    target_link_libraries(tolvenik_chunks PRIVATE tolvenik_app)
    target_link_options(tolvenik_chunks PRIVATE --no-entry -sENVIRONMENT=worker -sSINGLE_FILE=1
        -sALLOW_MEMORY_GROWTH=1 -sEXPORTED_FUNCTIONS=_malloc,_free
        --pre-js ${CMAKE_SOURCE_DIR}/platform/web/chunk_worker.js)
    set_target_properties(tolvenik_chunks PROPERTIES OUTPUT_NAME tolvenik-chunks SUFFIX .js
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/site
        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/chunk_worker.js)
endif()

# The layer test suites under node (threaded build only: the renderer's tests start threads).
option(TOLVENIK_TESTS "Build the tests" ON)
if(TOLVENIK_TESTS AND TOLVENIK_WEB_THREADS)
    enable_testing()
    tolvenik_wasm_library(gtest libgtest.a)
    tolvenik_wasm_library(gtest_main libgtest_main.a Wasm::gtest)
    tolvenik_wasm_library(gmock libgmock.a Wasm::gtest)
    tolvenik_wasm_library(vterm libvterm.a)
    add_library(tolvenik_testsupport STATIC tests/support/reference_renderer.cpp
        tests/support/png_read.cpp)
    target_include_directories(tolvenik_testsupport PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(tolvenik_testsupport PUBLIC tolvenik_main Wasm::mpfr Wasm::png Wasm::vterm
        Wasm::gtest)
    find_program(NODE node REQUIRED)
    # Not here: the tests that need the sixel encoder (no libsixel for the browser), and those of
    # platform/, main/ and whole runs of the program (they start processes in terminals).
    foreach(layer runtime console graphics render app terminal)
        file(GLOB layer_tests CONFIGURE_DEPENDS tests/${layer}/*.cpp)
        list(FILTER layer_tests EXCLUDE REGEX ".*/(sixel_encoder|encoder_no_scroll)_test\\.cpp$")
        add_executable(${layer}_tests ${layer_tests})
        target_link_libraries(${layer}_tests PRIVATE tolvenik_testsupport Wasm::gtest_main Wasm::gmock)
        # The tests' main on a worker too, node's own files (the source tree's pictures), and a
        # pool for the sweeps' threads.
        target_link_options(${layer}_tests PRIVATE -sENVIRONMENT=node,worker -sPROXY_TO_PTHREAD=1
            -sPTHREAD_POOL_SIZE=8 -sEXIT_RUNTIME=1 -sNODERAWFS=1 -sINITIAL_MEMORY=268435456)
        set_target_properties(${layer}_tests PROPERTIES SUFFIX .js)
        add_test(NAME wasm.${layer} COMMAND ${NODE} --no-experimental-fetch
            ${CMAKE_CURRENT_BINARY_DIR}/${layer}_tests.js)
        set_tests_properties(wasm.${layer} PROPERTIES TIMEOUT 600
            ENVIRONMENT "NODE_PATH=/usr/share/nodejs")
    endforeach()
    # The kernels' speed under node (bench/wasm/kernel_bench.cpp), not a test.
    add_executable(kernel_bench bench/wasm/kernel_bench.cpp)
    target_link_libraries(kernel_bench PRIVATE tolvenik_app)
    target_link_options(kernel_bench PRIVATE -sENVIRONMENT=node -sINITIAL_MEMORY=268435456)
    set_target_properties(kernel_bench PROPERTIES SUFFIX .js)
endif()
