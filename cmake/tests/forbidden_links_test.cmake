cmake_minimum_required(VERSION 3.25)
# The forbidden-link rule on a scratch project in which razuvod_rag must never reach
# razuvod_engine* or razuvod_app*: a link to a neutral library configures; a path to the engine
# through it, and a private link of the application, fail naming the path.
# Run with -DMODULES=<the project's cmake folder> -DWORK=<folder>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/empty.c "")

function(configure_scratch name links out_result out_output)
  set(dir ${WORK}/${name})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES C)
foreach(library razuvod_rag razuvod_json razuvod_engine_core razuvod_app_shell)
  add_library(\${library} STATIC ${WORK}/empty.c)
endforeach()
${links}
include(${MODULES}/RazuvodLinkCycles.cmake)
rz_forbid_links(\"^razuvod_rag\" \"^razuvod_(engine|app)\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  set(${out_output} "${flat}" PARENT_SCOPE)
endfunction()

configure_scratch(allowed "
target_link_libraries(razuvod_rag PUBLIC razuvod_json)
target_link_libraries(razuvod_engine_core PUBLIC razuvod_rag)
target_link_libraries(razuvod_app_shell PRIVATE razuvod_rag)" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Allowed links were refused:\n${output}")
endif()

foreach(case IN ITEMS
    "through|target_link_libraries(razuvod_rag PUBLIC razuvod_json)\ntarget_link_libraries(razuvod_json PUBLIC razuvod_engine_core)|razuvod_rag -> razuvod_json -> razuvod_engine_core"
    "private|target_link_libraries(razuvod_rag PRIVATE razuvod_app_shell)|razuvod_rag -> razuvod_app_shell")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 links)
  list(GET parts 2 path)
  configure_scratch(${name} "${links}" result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "${name}: a forbidden link configured")
  endif()
  string(FIND "${output}" "razuvod_rag must not link a library matching ^razuvod_(engine|app): ${path}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: the failure does not name the path ${path}:\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
