# The starter project `gaugehost new` writes: its templates (this folder),
# its art (drawn by draw_art.py) and the snapshot frames recorded from it,
# packed by bundle.py into one file that gaugehost.rc carries as a resource.
#
# The frames are those of the starter itself: its one-gauge project is
# made from the templates here as `gaugehost new` makes it, built by the
# rule an author's build uses, and drawn by gaugehost_stage, the program
# built with the templates alone; gaugehost then carries them as well.
set(GAUGE_STARTER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(GAUGE_STARTER_BUILD ${CMAKE_CURRENT_BINARY_DIR}/starter)
set(starter_art ${GAUGE_STARTER_BUILD}/art/face.png ${GAUGE_STARTER_BUILD}/art/needle.png)
find_program(GAUGE_PYTHON python3 REQUIRED)

add_custom_command(OUTPUT ${starter_art}
    COMMAND ${GAUGE_PYTHON} ${GAUGE_STARTER_DIR}/draw_art.py ${GAUGE_STARTER_BUILD}/art
    DEPENDS ${GAUGE_STARTER_DIR}/draw_art.py
    COMMENT "Drawing the starter's art")
add_custom_target(gauge_starter_art DEPENDS ${starter_art})

# Every file of the bundle but the recorded frames.
set(templates CMakeLists.txt.in README.md.in src/module.cpp.in src/gauge.cpp.in)
set(entries .gitignore=${GAUGE_STARTER_DIR}/gitignore
    art/face.png=${GAUGE_STARTER_BUILD}/art/face.png art/needle.png=${GAUGE_STARTER_BUILD}/art/needle.png)
set(entry_files ${GAUGE_STARTER_DIR}/gitignore ${starter_art} ${GAUGE_STARTER_DIR}/bundle.py)
foreach(template IN LISTS templates)
  get_filename_component(file ${template} NAME)
  list(APPEND entries ${template}=${GAUGE_STARTER_DIR}/${file})
  list(APPEND entry_files ${GAUGE_STARTER_DIR}/${file})
endforeach()
set(templates_bundle ${GAUGE_STARTER_BUILD}/templates.bundle)
add_custom_command(OUTPUT ${templates_bundle}
    COMMAND ${GAUGE_PYTHON} ${GAUGE_STARTER_DIR}/bundle.py ${templates_bundle} ${entries}
    DEPENDS ${entry_files}
    COMMENT "Packing the starter's templates")
add_custom_target(gauge_starter_templates DEPENDS ${templates_bundle})
add_gaugehost_program(gaugehost_stage ${templates_bundle})
add_dependencies(gaugehost_stage gauge_starter_templates)

# The one-gauge starter, its placeholders filled as `gaugehost new` fills
# them (a line marked @EACH_GAUGE@ written once, for gauge 1).
set(project ${GAUGE_STARTER_BUILD}/project)
set(MODULE_NAME Starter_Gauge)
set(GAUGE_TITLE "Starter Gauge")
set(GAUGE_NAME "${GAUGE_TITLE}")
set(GAUGE_TABLE "&Gauge1Header")
set(EACH_GAUGE "")
set(K 1)
configure_file(${GAUGE_STARTER_DIR}/module.cpp.in ${project}/src/module.cpp @ONLY)
configure_file(${GAUGE_STARTER_DIR}/gauge.cpp.in ${project}/src/gauge_1.cpp @ONLY)
gauge_kit_add_module(NAME ${MODULE_NAME}
    SOURCES ${project}/src/module.cpp ${project}/src/gauge_1.cpp
    BITMAPS 100=${GAUGE_STARTER_BUILD}/art/face.png 110=${GAUGE_STARTER_BUILD}/art/needle.png
    VERSION 1.0.0 DESCRIPTION "${GAUGE_TITLE}" PRODUCT "${GAUGE_TITLE}"
    DEPENDS gauge_starter_art
    OUTPUT_DIR ${project})

# Its frames, recorded as the starter's test compares them; from beside the
# module, so that the manifest names it by its file name alone (gaugehost
# carries no path of this tree).
set(recorded ${project}/snapshots)
add_custom_command(OUTPUT ${recorded}/${MODULE_NAME}/snapshot.json
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${recorded}
    COMMAND ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:gaugehost_stage> snapshot ${MODULE_NAME}.gau
            --dir snapshots --update
    WORKING_DIRECTORY ${project}
    DEPENDS gaugehost_stage ${MODULE_NAME} ${GAUGE_WINEPREFIX_STAMP}
    COMMENT "Recording the starter's snapshot frames")

set(GAUGE_STARTER_BUNDLE ${GAUGE_STARTER_BUILD}/starter.bundle)
add_custom_command(OUTPUT ${GAUGE_STARTER_BUNDLE}
    COMMAND ${GAUGE_PYTHON} ${GAUGE_STARTER_DIR}/bundle.py ${GAUGE_STARTER_BUNDLE} ${entries}
            snapshot/=${recorded}/${MODULE_NAME}
    DEPENDS ${entry_files} ${recorded}/${MODULE_NAME}/snapshot.json
    COMMENT "Packing the starter project")
add_custom_target(gauge_starter_bundle DEPENDS ${GAUGE_STARTER_BUNDLE})
