// The default window icon: the application's 32 x 32 icon, built into the
// executable and decoded with GdkPixbuf, which needs no display. Linux has no
// system large-icon size, so the fallback size of 32 always applies.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstring>

#include "platform/context/context.h"
#include "platform/shell/gtk/glib_ptr.h"

extern const unsigned char zelk_window_icon_png[];
extern const std::size_t zelk_window_icon_png_size;

namespace zelk::context {

namespace {
constexpr int icon_size = 32;
}

std::optional<Icon> load_default_window_icon() {
  using shell::gtk::GObjectPtr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  bool written = gdk_pixbuf_loader_write(loader.get(), zelk_window_icon_png, zelk_window_icon_png_size, nullptr);
  bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return std::nullopt;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!decoded) return std::nullopt;

  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba) return std::nullopt;
  if (gdk_pixbuf_get_width(rgba.get()) != icon_size || gdk_pixbuf_get_height(rgba.get()) != icon_size) {
    rgba.reset(gdk_pixbuf_scale_simple(rgba.get(), icon_size, icon_size, GDK_INTERP_BILINEAR));
    if (!rgba) return std::nullopt;
  }
  if (gdk_pixbuf_get_colorspace(rgba.get()) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4) {
    return std::nullopt;
  }

  Icon icon;
  icon.width = icon_size;
  icon.height = icon_size;
  icon.rgba.resize(static_cast<std::size_t>(icon_size) * icon_size * 4);
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  for (int row = 0; row < icon_size; ++row) {
    std::memcpy(icon.rgba.data() + static_cast<std::size_t>(row) * icon_size * 4,
                pixels + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(icon_size) * 4);
  }
  return icon;
}

}  // namespace zelk::context
