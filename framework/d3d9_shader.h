// Shader and input-layout wrappers handed out by the resource factory. A pixel-shader wrapper
// may hold no shader (the device refused it); binding it unbinds the pixel shader.
#pragma once

#include <memory>

#include "platform/gfx/resources.h"

namespace ZQ4 {

class D3D9VertexShader {
public:
    explicit D3D9VertexShader(std::shared_ptr<gfx::VertexShader> shader) : shader_(std::move(shader)) {}
    const std::shared_ptr<gfx::VertexShader>& Get() const { return shader_; }

private:
    std::shared_ptr<gfx::VertexShader> shader_;
};

class D3D9PixelShader {
public:
    explicit D3D9PixelShader(std::shared_ptr<gfx::PixelShader> shader) : shader_(std::move(shader)) {}
    const std::shared_ptr<gfx::PixelShader>& Get() const { return shader_; }

private:
    std::shared_ptr<gfx::PixelShader> shader_;
};

class D3D9InputLayout {
public:
    explicit D3D9InputLayout(std::shared_ptr<gfx::VertexDeclaration> declaration)
        : declaration_(std::move(declaration)) {}
    const std::shared_ptr<gfx::VertexDeclaration>& Get() const { return declaration_; }

private:
    std::shared_ptr<gfx::VertexDeclaration> declaration_;
};

}  // namespace ZQ4
