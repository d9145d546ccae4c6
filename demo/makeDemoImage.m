function img = makeDemoImage(file)
%MAKEDEMOIMAGE The project's demo picture: a painted landscape.
%   IMG = MAKEDEMOIMAGE(FILE) draws a 321 x 481 scene (sky, sun, clouds,
%   three mountain ranges, a lake with a reflection, a meadow, trees and a
%   house) with shading and texture, and writes it to FILE when given.
%   The shipped demo/demo.png was made by this function.
H = 321; W = 481;
[r, c] = ndgrid(1:H, 1:W);
x = c / W; y = r / H;
img = zeros(H, W, 3);
paint = @(img, mask, rgb) img .* ~repmat(mask, [1 1 3]) + ...
    repmat(mask, [1 1 3]) .* rgb;
% Sky: deep blue at the top fading to haze at the horizon.
sky = cat(3, 0.25 + 0.55 * y, 0.45 + 0.45 * y, 0.85 + 0.1 * y);
img = sky;
sun = (c - 360).^2 + (r - 70).^2 < 28^2;
img = paint(img, sun, cat(3, ones(H, W), 0.93 * ones(H, W), 0.6 * ones(H, W)));
cloud = ((c - 130) / 70).^2 + ((r - 60) / 16).^2 + 0.15 * sin(c / 9) < 1 | ...
        ((c - 200) / 50).^2 + ((r - 48) / 14).^2 + 0.15 * sin(c / 7) < 1;
img = paint(img, cloud, repmat(reshape([0.95 0.95 0.97], 1, 1, 3), H, W) - 0.1 * repmat(y, [1 1 3]));
% Mountain ranges, far to near: lighter and bluer far away.
ridges = {@(c) 150 - 40 * sin(c / 70) - 18 * sin(c / 23 + 1), ...
          @(c) 175 - 30 * sin(c / 55 + 2) - 12 * sin(c / 17), ...
          @(c) 205 - 20 * sin(c / 90 + 4) - 8 * sin(c / 13 + 2)};
tones = [0.55 0.6 0.75; 0.35 0.45 0.5; 0.25 0.4 0.2];
for k = 1:3
  top = ridges{k}(c);
  mask = r > top & r < 240;
  shade = 1 - 0.35 * (r - top) / 120 + 0.08 * sin(c / 5 + r / 7) * (k == 3);
  img = paint(img, mask, repmat(reshape(tones(k, :), 1, 1, 3), H, W) .* repmat(shade, [1 1 3]));
  if k == 1
    snow = mask & r < top + 14 & r < 135;
    img = paint(img, snow, repmat(reshape([0.95 0.96 1], 1, 1, 3), H, W));
  end
end
% Lake with a rippled reflection of the sky.
lake = r >= 240 & r < 290 & c > 40 + 10 * sin(r / 6) & c < 330 + 15 * sin(r / 9);
ripple = 0.06 * sin(r * 1.3 + 0.2 * sin(c / 11));
img = paint(img, lake, cat(3, 0.2 + ripple, 0.35 + ripple, 0.6 + ripple + 0.2 * (r - 240) / 50));
meadow = r >= 240 & ~lake;
grass = 0.05 * sin(c * 0.9 + r * 0.4) + 0.04 * sin(c * 2.1);
img = paint(img, meadow, cat(3, 0.35 + grass + 0.2 * y, 0.55 + grass, 0.15 + grass));
% Trees: dark triangles on the right shore.
for k = 0:5
  cx = 360 + 20 * k; base = 255 + 4 * mod(k, 2); height = 50 + 8 * mod(k, 3);
  tree = r < base & r > base - height & abs(c - cx) < (r - (base - height)) * 0.3;
  img = paint(img, tree, cat(3, 0.08 * ones(H, W), 0.25 + 0.05 * sin(r / 3), 0.1 * ones(H, W)));
end
% House: walls, roof, door and window.
walls = r >= 262 & r < 300 & c >= 400 & c < 455;
roof = r >= 238 & r < 262 & abs(c - 427.5) < (r - 238) * 1.3 + 2;
door = r >= 278 & r < 300 & c >= 410 & c < 422;
window = r >= 270 & r < 284 & c >= 432 & c < 448;
img = paint(img, walls, cat(3, 0.85 * ones(H, W), 0.8 * ones(H, W), 0.65 * ones(H, W)));
img = paint(img, roof, cat(3, 0.65 * ones(H, W), 0.15 * ones(H, W), 0.1 * ones(H, W)));
img = paint(img, door, cat(3, 0.4 * ones(H, W), 0.25 * ones(H, W), 0.12 * ones(H, W)));
img = paint(img, window, cat(3, 0.6 * ones(H, W), 0.8 * ones(H, W), 0.95 * ones(H, W)));
img = min(max(img, 0), 1);
if nargin > 0
  imwrite(img, file);
end
end
