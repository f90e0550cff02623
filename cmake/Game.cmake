# The shooter's build: manifest -> orvane-pack -> GameAssets.h and data.win;
# Game/Code -> orvane_game; orvane = entry + game + engine.
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)

set(ORVANE_GAME_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/Game/Assets/manifest.txt)
set(ORVANE_GAME_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/game)

add_library(orvane_manifest STATIC Tools/Pack/Manifest.cpp)
target_include_directories(orvane_manifest PUBLIC Tools)
target_link_libraries(orvane_manifest PUBLIC orvane_options)

add_executable(orvane-pack Tools/Pack/Pack.cpp Game/Assets/Art.cpp Game/Assets/Sounds.cpp)
target_include_directories(orvane-pack PRIVATE Game)
target_link_libraries(orvane-pack PRIVATE orvane_manifest orvane_datafile PNG::PNG PkgConfig::VORBISENC)

add_custom_command(OUTPUT ${ORVANE_GAME_GENERATED}/GameAssets.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_GAME_GENERATED}
  COMMAND orvane-pack ${ORVANE_GAME_MANIFEST} ${ORVANE_GAME_GENERATED} --header ${ORVANE_GAME_GENERATED}/GameAssets.h
  DEPENDS orvane-pack ${ORVANE_GAME_MANIFEST}
  COMMENT "Numbering the shooter's assets")
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/data.win ${CMAKE_CURRENT_BINARY_DIR}/sndBossMusic.ogg
  COMMAND orvane-pack ${ORVANE_GAME_MANIFEST} ${CMAKE_CURRENT_BINARY_DIR}
  DEPENDS orvane-pack ${ORVANE_GAME_MANIFEST}
  COMMENT "Packing the shooter's data file")
add_custom_target(orvane_game_data DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/data.win)

file(GLOB ORVANE_GAME_SOURCES CONFIGURE_DEPENDS Game/Code/*.cpp)
list(FILTER ORVANE_GAME_SOURCES EXCLUDE REGEX "Game/Code/GameCode_Link\\.cpp$")
add_library(orvane_game STATIC ${ORVANE_GAME_SOURCES} ${ORVANE_GAME_GENERATED}/GameAssets.h)
target_include_directories(orvane_game PUBLIC Game/Code ${ORVANE_GAME_GENERATED})
target_link_libraries(orvane_game PUBLIC orvane_engine)

add_executable(orvane Runner/VC_Runner/Win32/Entry.cpp Game/Code/GameCode_Link.cpp)
target_link_libraries(orvane PRIVATE orvane_game orvane_engine)
add_dependencies(orvane orvane_game_data)
