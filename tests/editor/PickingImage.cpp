/*
 * Reads the picking pass back on the view's render thread and turns it into one ID per pixel in
 * top-down view rows; frame counts let tests wait until later frames have picked.
 */
#include "PickingImage.h"

#include "ViewHarness.h"

using namespace juce::gl;

namespace editor_test
{
IdImage read_id_image(GLComponent& view)
{
    IdImage image;
    std::vector<unsigned char> rgba;
    run_on_render_thread(
        view,
        [&]
        {
            image.width = view.texture_width.load();
            image.height = view.texture_height.load();
            rgba.resize((size_t)(image.width * image.height * 4));
            glBindFramebuffer(GL_READ_FRAMEBUFFER, view.framebuffers[(size_t)view.picking_pass]);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            // Restores the default read framebuffer so that the view's own reads are not
            // redirected.
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        });
    image.ids.resize((size_t)(image.width * image.height));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.at(x, y) = rgba[(size_t)(((image.height - 1 - y) * image.width + x) * 4)];
    return image;
}

bool wait_for_view_frames(GLComponent& view, int count)
{
    // The count is taken before pumping, so frames drawn before the call do not count towards
    // `count`.
    const int start = view.frames_rendered.load();
    return pump_until([&] { return view.frames_rendered.load() >= start + count; }, EVENT_TIMEOUT_MS);
}
} // namespace editor_test
