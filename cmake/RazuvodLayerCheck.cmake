# Fails the configuration when one of our libraries links a library of a higher layer, or is in
# no layer, as the table RAZUVOD_LAYERS / RAZUVOD_LAYER_<layer> says (cmake/RazuvodLayers.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/RazuvodLinkCycles.cmake)  # rz_own_libraries, rz_own_links

function(rz_check_layers)
  set(index 0)
  foreach(layer IN LISTS RAZUVOD_LAYERS)
    foreach(library IN LISTS RAZUVOD_LAYER_${layer})
      if(DEFINED layer_of_${library})
        message(FATAL_ERROR "${library} is in two layers: ${layer_of_${library}} and ${layer}")
      endif()
      set(layer_of_${library} ${layer})
      set(rank_of_${library} ${index})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()

  rz_own_libraries(own)
  foreach(target IN LISTS own)
    if(NOT DEFINED layer_of_${target})
      message(FATAL_ERROR "${target} is in no layer: add it to the layer table")
    endif()
  endforeach()
  foreach(target IN LISTS own)
    rz_own_links(${target} "${own}" links)
    foreach(link IN LISTS links)
      if(rank_of_${link} GREATER rank_of_${target})
        message(FATAL_ERROR "${target} (layer ${layer_of_${target}}) links ${link} of the "
                            "higher layer ${layer_of_${link}}")
      endif()
    endforeach()
  endforeach()
endfunction()
