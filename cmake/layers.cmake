# The layers of src/: each folder is one layer, and its code includes only
# its own headers and those of the layers below it. The build holds to that:
# a layer's code is compiled against a view, a folder of the build tree with a
# link to each folder of src/ that the layer may include from, and never
# against src/ itself. An include that runs up does not find its file.
#
# The layers from the bottom, each with the folders that it sees.
set(CORVANE_LAYER_utilities utilities)
set(CORVANE_LAYER_models utilities models)
set(CORVANE_LAYER_platform utilities platform)
set(CORVANE_LAYER_api utilities models platform api)
set(CORVANE_LAYER_calls utilities models platform api calls)
set(CORVANE_LAYER_widgets utilities models platform api calls widgets)
set(CORVANE_LAYER_screens utilities models platform api calls widgets screens)

# corvane_layer_view(<layer> <variable>): makes the layer's view and sets
# <variable> to its folder.
function(corvane_layer_view layer variable)
  if(NOT DEFINED CORVANE_LAYER_${layer})
    message(FATAL_ERROR "no layer \"${layer}\"")
  endif()
  set(view "${PROJECT_BINARY_DIR}/layers/${layer}")
  file(MAKE_DIRECTORY "${view}")
  foreach(folder IN LISTS CORVANE_LAYER_${layer})
    if(NOT IS_SYMLINK "${view}/${folder}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${view}/${folder}" SYMBOLIC)
    endif()
  endforeach()
  set(${variable} "${view}" PARENT_SCOPE)
endfunction()

# corvane_layer(<target> <layer>): <target> is compiled against the layer's
# view, and so are the targets that link it (they sit above it).
function(corvane_layer target layer)
  corvane_layer_view(${layer} view)
  target_include_directories(${target} PUBLIC "${view}")
endfunction()

# qt_add_qml_module puts the module target's own folder on its include path
# (for its generated type registrations, which get the folders they need
# here): take src/ off again, so that the views see only their layers.
function(corvane_drop_own_folder target)
  get_target_property(folders ${target} INCLUDE_DIRECTORIES)
  list(REMOVE_ITEM folders "${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${target} PROPERTIES INCLUDE_DIRECTORIES "${folders}")
endfunction()

# The headers that most of the code includes (Qt Core, QCoro and nlohmann
# json), compiled once for the libraries: each library reuses the
# precompiled form of corvane_precompiled (corvane_reuse_precompiled). The
# compiler takes a precompiled header only where every macro that was
# defined when it was made is defined in the same way, so it is made with
# the fewest: those of Qt Core alone, which every library links.
set(CORVANE_PRECOMPILED_HEADERS
  <QByteArray> <QDateTime> <QHash> <QList> <QMap> <QObject> <QPointer> <QString> <QStringList>
  <QTimer> <QUrl> <QVariant> <QVariantList> <QVariantMap>
  <QCoroTask>
  <nlohmann/json.hpp>
  <algorithm> <chrono> <functional> <memory> <optional> <vector>)

add_library(corvane_precompiled STATIC ${CMAKE_CURRENT_LIST_DIR}/precompiled.cpp)
target_link_libraries(corvane_precompiled PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
target_precompile_headers(corvane_precompiled PRIVATE ${CORVANE_PRECOMPILED_HEADERS})

function(corvane_reuse_precompiled target)
  target_precompile_headers(${target} REUSE_FROM corvane_precompiled)
endfunction()
