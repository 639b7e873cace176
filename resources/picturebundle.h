#pragma once

// The pictures every window draws from (":image/..."), built into whatever links this library.
namespace PictureBundle {

// Registers the bundle; a resource inside a static library is not registered on its own.
void load();

} // namespace PictureBundle
