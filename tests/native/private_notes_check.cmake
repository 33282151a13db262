# The change module's notes stay behind its door: only the module and the passes that keep
# what they feed (the scroll step, the draw order's places, the hit map) include the notes
# headers, so a new setter or pass makes the door's call of its change instead. Run as
# `cmake -DROOT=... -P`.
set(changes_allowed
  native/engine/changes/)
set(compose_allowed
  native/engine/changes/
  native/engine/compose/draw_order.cpp
  native/engine/compose/hit_map.cpp
  native/engine/compose/scroll_rows.cpp)
file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/native/*.cpp ${ROOT}/native/*.h ${ROOT}/src/*.cpp ${ROOT}/src/*.h
  ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h ${ROOT}/bench/*.cpp ${ROOT}/bench/*.h)
set(found "")
foreach(folder IN ITEMS changes compose)
  foreach(f IN LISTS sources)
    set(ok FALSE)
    foreach(a IN LISTS ${folder}_allowed)
      string(FIND "${f}" "${a}" at)
      if(at EQUAL 0)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      file(STRINGS ${ROOT}/${f} hits REGEX "#include[ \t]+\"[^\"]*${folder}/notes\\.h\"")
      if(hits)
        list(APPEND found "${f} (${folder}/notes.h)")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the change module's notes are included outside it: ${found}")
endif()
message(STATUS "the change module's notes are included only behind its door")
