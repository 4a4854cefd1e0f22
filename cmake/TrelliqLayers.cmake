# Each layer's headers are included as "<layer>/<header>.h" through an include
# root of the layer's own under the build tree, which holds nothing but a link
# to the layer's folder (build/include/engine/engine -> engine/). A target sees
# the roots of its own layer and of the layers it links, never the source root,
# so a lower layer that includes a header of a higher one does not compile.
set(TRELLIQ_LAYER_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)

# Gives TARGET the headers of the folder LAYER (relative to the source root),
# and passes them on to whatever links TARGET.
function(trelliq_layer_headers target layer)
  set(root ${TRELLIQ_LAYER_INCLUDE_DIR}/${layer})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
