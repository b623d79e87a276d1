// The least program that starts what qavrin starts: an SDL window with an OpenGL 3.3 core
// context, an OpenAL device with a context, one cleared and presented frame, then the exit.
// bench/startup.sh runs it beside `qavrin --frames 1` to compare start-up time and memory.
// With --draw the frame is drawn as a core-profile program must draw anything: one shader program
// (compiled and linked) copies a window-sized RGBA8 texture to the window, as qavrin's present
// does; that shows what a first draw itself costs the driver (on llvmpipe: compiling and
// generating code for it).
//
//   bench_bare_window [--draw] [WIDTH HEIGHT]      (default 1280 720)
#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <AL/al.h>
#include <AL/alc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

GLuint Compile(GLenum kind, const char* text) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) std::fprintf(stderr, "bench_bare_window: a shader did not compile\n");
    return shader;
}

// One full-window triangle strip sampling a width x height RGBA8 texture.
bool DrawTexturedFrame(int width, int height) {
    const GLuint vs = Compile(GL_VERTEX_SHADER,
                              "#version 330 core\n"
                              "out vec2 uv;\n"
                              "void main() {\n"
                              "    vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
                              "    uv = vec2(p.x, 1.0 - p.y);\n"
                              "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                              "}\n");
    const GLuint fs = Compile(GL_FRAGMENT_SHADER,
                              "#version 330 core\n"
                              "uniform sampler2D image;\n"
                              "in vec2 uv;\n"
                              "out vec4 colour;\n"
                              "void main() { colour = texture(image, uv); }\n");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::fprintf(stderr, "bench_bare_window: the program did not link\n");
        return false;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 0x40);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
    const bool draw = argc > 1 && std::strcmp(argv[1], "--draw") == 0;
    if (draw) {
        --argc;
        ++argv;
    }
    const int width = argc > 2 ? std::atoi(argv[1]) : 1280;
    const int height = argc > 2 ? std::atoi(argv[2]) : 720;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "bench_bare_window: SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (context == nullptr) {
        std::fprintf(stderr, "bench_bare_window: no GL context: %s\n", SDL_GetError());
        return 1;
    }
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* sound = device ? alcCreateContext(device, nullptr) : nullptr;
    if (sound) alcMakeContextCurrent(sound);

    glViewport(0, 0, width, height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (draw && !DrawTexturedFrame(width, height)) return 1;
    SDL_GL_SwapWindow(window);
    glFinish();

    if (sound) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(sound);
    }
    if (device) alcCloseDevice(device);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
