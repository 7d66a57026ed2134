# Built-in shaders: GLSL in src/vk/shaders compiled to SPIR-V 1.3 (Vulkan 1.1 environment),
# validated, and compiled into the renderer library as word arrays (gpu/vk_shaders.h).
find_program(KVT_GLSLANG glslangValidator REQUIRED)
find_program(KVT_SPIRV_VAL spirv-val REQUIRED)
set(_shader_dir ${CMAKE_SOURCE_DIR}/src/vk/shaders)
set(_shader_out ${CMAKE_BINARY_DIR}/generated/shaders)
file(MAKE_DIRECTORY ${_shader_out})
file(GLOB _shader_includes CONFIGURE_DEPENDS ${_shader_dir}/*.glsl)
set(KVT_SHADERS shape.vert shape.frag textured.vert textured.frag selection.vert selection.frag
                mesh.vert mesh.frag present.vert present.frag material.vert material.frag)
set(_shader_headers "")
set(_shader_cpp "// Generated from src/vk/shaders by cmake/assets/shaders.cmake.\n#include \"vk/vk_shaders.h\"\n")
foreach(s ${KVT_SHADERS})
  string(REPLACE "." "_" id ${s})
  set(spv ${_shader_out}/${id}.spv)
  set(hdr ${_shader_out}/${id}.h)
  add_custom_command(OUTPUT ${hdr}
    COMMAND ${KVT_GLSLANG} -V --target-env vulkan1.1 -o ${spv} ${_shader_dir}/${s}
    COMMAND ${KVT_SPIRV_VAL} --target-env vulkan1.1 ${spv}
    COMMAND ${KVT_GLSLANG} -V --target-env vulkan1.1 --vn kvtSpv_${id} -o ${hdr} ${_shader_dir}/${s}
    DEPENDS ${_shader_dir}/${s} ${_shader_includes}
    COMMENT "Shader ${s}")
  list(APPEND _shader_headers ${hdr})
  string(APPEND _shader_cpp "#include \"${hdr}\"\nconst uint32_t *const kSpv_${id} = kvtSpv_${id};\nconst uint32_t kSpvWords_${id} = sizeof(kvtSpv_${id}) / 4;\n")
endforeach()
set(_shader_src ${_shader_out}/vk_shaders.cpp)
file(CONFIGURE OUTPUT ${_shader_src} CONTENT "${_shader_cpp}")
set_source_files_properties(${_shader_src} PROPERTIES OBJECT_DEPENDS "${_shader_headers}")
add_custom_target(kvt_shaders DEPENDS ${_shader_headers})
target_sources(kvt_render PRIVATE ${_shader_src})
add_dependencies(kvt_render kvt_shaders)
# Vulkan create-info records are initialised by their structure type alone.
file(GLOB _vk_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/vk/*.cpp)
set_source_files_properties(${_vk_sources} PROPERTIES COMPILE_OPTIONS -Wno-missing-field-initializers)
