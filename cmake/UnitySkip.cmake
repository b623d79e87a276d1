# Sources that compile on their own in unity builds: each clashes with a neighbour of its batch.
# Add the file a unity build names in its error (the later one of the pair), one path a line,
# relative to the repository root. Check with
#   cmake --preset dev -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 && cmake --build --preset dev
set(QV_UNITY_SKIP
  act/content/libact_utility.cpp
  act/content/plugin.cpp
  act/content/tests/gl/physics2d_world_gl_test.cpp
  act/content/tests/gl/player_gl_test.cpp
  app/main/tests/effect_e2e_test.cpp
  demo/tests/demo_effects_e2e_test.cpp
  demo/tests/demo_net_e2e_test.cpp
  effects/core/random.cpp
  effects/graphics/free_camera.cpp
  effects/graphics/graphics.cpp
  effects/graphics/prim.cpp
  effects/graphics/print.cpp
  effects/graphics/tests/gl/programs_gl_test.cpp
  effects/tests/gl/screen_copy_gl_test.cpp
  effects/tests/gl/spark_trail_gl_test.cpp
  effects/tests/spark_test.cpp
  effects/values/collision.cpp
  effects/values/vec3.cpp
  engine/input_sound/tests/input_recorder_test.cpp
  framework/tests/gl/mesh_player_gl_test.cpp
  framework/tests/gl/primitive_gl_test.cpp
  framework/tests/image_decoder_test.cpp
  framework/tests/mesh_player_test.cpp
  net/session/network_table.cpp
  net/session/node_sync.cpp
  script/sqrat/pool.cpp
  script/sqrat/tests/class_test.cpp
  script/stdlib/io_lib.cpp
  script/stdlib/system_lib.cpp
  script/vm/tests/api_test.cpp
  script/vm/tests/order_test.cpp
  script/vm/tests/semantics_test.cpp
  tools/tests/zqtool_take_test.cpp
  tools/writers/chip_json.cpp
  tools/writers/package_writer.cpp
  tools/writers/replay_writer.cpp
  tools/writers/sound_writers.cpp
  tools/writers/take_writer.cpp
  tools/zqtool/cmd_csv.cpp
  tools/zqtool/cmd_effect.cpp
  tools/zqtool/cmd_efftex.cpp
  tools/zqtool/cmd_image.cpp
  tools/zqtool/cmd_tabledump.cpp
  tools/zqtool/cmd_take.cpp
  tools/zqtool/cmd_update.cpp
  updater/http_client.cpp
  updater/update_crypto.cpp
)
# Whole targets that compile file by file.
set(QV_UNITY_SKIP_TARGETS
  qv_effects_kinds
)
