# Installs the project into a scratch tree and checks the desktop integration there; the validators then read
# the installed files. Included by tests/CMakeLists.txt to register the tests, and run with -P for the check.

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: BUILD_DIR, STAGE, APP_ID, VERSION, ICON_SIZES (semicolon list) come from the registration.
    file(REMOVE_RECURSE "${STAGE}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${STAGE}"
                            ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
    endif()

    set(failures "")
    # `condition` is if() syntax held in a string, so it is evaluated as code.
    macro(expect condition text)
        set(_expectText "${text}")
        cmake_language(EVAL CODE "if(NOT (${condition}))\n string(APPEND failures \"  \${_expectText}\\n\")\nendif()")
    endmacro()

    set(root "${STAGE}/usr")
    foreach(program framecleave framecleave-cli)
        set(path "${root}/bin/${program}")
        expect("EXISTS \"${path}\" AND NOT IS_DIRECTORY \"${path}\"" "missing bin/${program}")
        if(EXISTS "${path}")
            file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${path}" RESOLVED_DEPENDENCIES_VAR deps
                 UNRESOLVED_DEPENDENCIES_VAR unresolved)
            list(LENGTH unresolved missingLibs)
            expect("missingLibs EQUAL 0" "bin/${program} needs libraries not found: ${unresolved}")
            # giflib is only the tests' oracle: the package must not depend on it.
            string(FIND "${deps};${unresolved}" "libgif.so" gifAt)
            expect("gifAt EQUAL -1" "bin/${program} links giflib")
        endif()
    endforeach()
    execute_process(COMMAND test -x "${root}/bin/framecleave" RESULT_VARIABLE notExecutable)
    expect("notExecutable EQUAL 0" "bin/framecleave is not executable")

    # Nothing lands outside the prefix (a rule with an absolute destination would write onto the build host).
    file(GLOB_RECURSE installed RELATIVE "${STAGE}" "${STAGE}/*")
    foreach(file ${installed})
        expect("\"${file}\" MATCHES \"^usr/\"" "installed outside the prefix: /${file}")
    endforeach()

    set(desktop "${root}/share/applications/${APP_ID}.desktop")
    expect("EXISTS \"${desktop}\"" "missing share/applications/${APP_ID}.desktop")
    if(EXISTS "${desktop}")
        file(STRINGS "${desktop}" lines)
        foreach(wanted "Type=Application" "Name=Quorvel Framecleave" "Exec=framecleave %F" "Icon=${APP_ID}"
                       "MimeType=image/gif;image/webp;image/apng;image/avif;image/jxl;")
            list(FIND lines "${wanted}" at)
            expect("at GREATER -1" "${APP_ID}.desktop lacks the line ${wanted}")
        endforeach()
        foreach(key Comment Categories)
            file(STRINGS "${desktop}" found REGEX "^${key}=.+")
            expect("found" "${APP_ID}.desktop has no ${key}")
        endforeach()
    endif()

    foreach(program framecleave framecleave-cli)
        expect("EXISTS \"${root}/share/man/man1/${program}.1.gz\"" "missing share/man/man1/${program}.1.gz")
        set(completion "${root}/share/bash-completion/completions/${program}")
        expect("EXISTS \"${completion}\"" "missing share/bash-completion/completions/${program}")
        if(EXISTS "${completion}")
            file(STRINGS "${completion}" registers REGEX "^complete -F [_a-z]+ ${program}$")
            expect("registers" "the completion file ${program} does not complete ${program}")
        endif()
    endforeach()

    foreach(doc copyright changelog.gz)
        expect("EXISTS \"${root}/share/doc/framecleave/${doc}\"" "missing share/doc/framecleave/${doc}")
    endforeach()

    set(metainfo "${root}/share/metainfo/${APP_ID}.metainfo.xml")
    expect("EXISTS \"${metainfo}\"" "missing share/metainfo/${APP_ID}.metainfo.xml")
    if(EXISTS "${metainfo}")
        file(READ "${metainfo}" xml)
        string(FIND "${xml}" "<release version=\"${VERSION}\"" releaseAt)
        string(FIND "${xml}" "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>" launchableAt)
        expect("releaseAt GREATER -1" "metainfo lacks the release ${VERSION}")
        expect("launchableAt GREATER -1" "metainfo does not launch ${APP_ID}.desktop")
        foreach(type image/gif image/webp image/apng image/avif image/jxl)
            string(FIND "${xml}" "<mediatype>${type}</mediatype>" typeAt)
            expect("typeAt GREATER -1" "metainfo does not list the ${type} media type")
        endforeach()
        # Not offered for every still picture.
        string(FIND "${xml}" "<mediatype>image/png</mediatype>" pngAt)
        expect("pngAt EQUAL -1" "metainfo lists image/png")
        expect("NOT xml MATCHES \"@[A-Z_]+@\"" "metainfo has an unreplaced @VARIABLE@")
    endif()

    foreach(size ${ICON_SIZES})
        set(icon "${root}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png")
        if(NOT EXISTS "${icon}")
            string(APPEND failures "  missing hicolor ${size}x${size} icon\n")
            continue()
        endif()
        # PNG signature, then IHDR: width and height as 32-bit big-endian numbers at byte 16.
        file(READ "${icon}" head LIMIT 24 HEX)
        string(SUBSTRING "${head}" 0 16 signature)
        string(SUBSTRING "${head}" 32 8 widthHex)
        string(SUBSTRING "${head}" 40 8 heightHex)
        math(EXPR width "0x${widthHex}")
        math(EXPR height "0x${heightHex}")
        expect("signature STREQUAL \"89504e470d0a1a0a\"" "${size}x${size} icon is not a PNG file")
        expect("width EQUAL ${size} AND height EQUAL ${size}" "${size}x${size} icon is ${width}x${height}")
    endforeach()

    if(failures)
        message(FATAL_ERROR "install tree under ${STAGE}:\n${failures}")
    endif()
    message(STATUS "install tree under ${STAGE}: all expected files present")
    return()
endif()

set(_stage "${PROJECT_BINARY_DIR}/install-check")
add_test(NAME install.tree
         COMMAND ${CMAKE_COMMAND} "-DBUILD_DIR=${PROJECT_BINARY_DIR}" "-DSTAGE=${_stage}"
                 "-DAPP_ID=${FRAMECLEAVE_APP_ID}" "-DVERSION=${PROJECT_VERSION}"
                 "-DICON_SIZES=${FRAMECLEAVE_ICON_SIZES}" -P "${CMAKE_CURRENT_LIST_FILE}")
set_tests_properties(install.tree PROPERTIES FIXTURES_SETUP install_tree TIMEOUT 300)

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
set(_desktop "${_stage}/usr/share/applications/${FRAMECLEAVE_APP_ID}.desktop")
set(_metainfo "${_stage}/usr/share/metainfo/${FRAMECLEAVE_APP_ID}.metainfo.xml")
if(DESKTOP_FILE_VALIDATE)
    add_test(NAME install.desktop-file-validate COMMAND ${DESKTOP_FILE_VALIDATE} "${_desktop}")
    # It exits 0 after warnings; treat them as failures too.
    set_tests_properties(install.desktop-file-validate PROPERTIES FAIL_REGULAR_EXPRESSION "error:|warning:")
else()
    add_test(NAME install.desktop-file-validate
             COMMAND ${CMAKE_COMMAND} -E echo "SKIP: desktop-file-validate not found (Debian: desktop-file-utils)")
endif()
if(APPSTREAMCLI)
    add_test(NAME install.appstream-validate COMMAND ${APPSTREAMCLI} validate --no-net --pedantic "${_metainfo}")
else()
    add_test(NAME install.appstream-validate
             COMMAND ${CMAKE_COMMAND} -E echo "SKIP: appstreamcli not found (Debian: appstream)")
endif()
# The package as cpack builds it, checked by Debian's own rules.
find_program(LINTIAN lintian)
find_program(CPACK_PROGRAM cpack HINTS "${CMAKE_COMMAND}/..")
if(LINTIAN AND CPACK_PROGRAM)
    set(_debDir "${PROJECT_BINARY_DIR}/lintian-check")
    add_test(NAME install.lintian
             COMMAND sh -c "rm -rf \"$1\" && \"$2\" -G DEB -B \"$1\" >/dev/null && \"$3\" --fail-on error,warning \"$1\"/*.deb"
                     sh "${_debDir}" "${CPACK_PROGRAM}" "${LINTIAN}"
             WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
else()
    add_test(NAME install.lintian COMMAND ${CMAKE_COMMAND} -E echo "SKIP: lintian not found (Debian: lintian)")
endif()
set_tests_properties(install.lintian PROPERTIES SKIP_REGULAR_EXPRESSION "^SKIP: " TIMEOUT 300)

set_tests_properties(install.desktop-file-validate install.appstream-validate PROPERTIES
                     FIXTURES_REQUIRED install_tree SKIP_REGULAR_EXPRESSION "^SKIP: " TIMEOUT 120)
