// The same CLIP image path in Node: sharp (libvips) for decode, resize and crop,
// onnxruntime-node for the model. Usage: node clip_node.mjs MODEL PHOTOS_DIR
import fs from "node:fs";
import path from "node:path";
import ort from "onnxruntime-node";
import sharp from "sharp";

const [model, dir] = process.argv.slice(2);
const MEAN = [0.48145467, 0.4578275, 0.40821072];
const STD = [0.26862955, 0.2613026, 0.2757771];
const session = await ort.InferenceSession.create(model);
const photos = fs.readdirSync(dir).filter((f) => f.endsWith(".jpg")).sort().map((f) => path.join(dir, f));

async function embed(file) {
  const { data } = await sharp(file)
    .resize(224, 224, { fit: "cover", kernel: "cubic" })
    .removeAlpha()
    .raw()
    .toBuffer({ resolveWithObject: true });
  const plane = 224 * 224;
  const pixels = new Float32Array(3 * plane);
  for (let i = 0; i < plane; i++)
    for (let c = 0; c < 3; c++) pixels[c * plane + i] = (data[i * 3 + c] / 255 - MEAN[c]) / STD[c];
  const feeds = {
    input_ids: new ort.Tensor("int64", BigInt64Array.from([0n]), [1, 1]),
    pixel_values: new ort.Tensor("float32", pixels, [1, 3, 224, 224]),
    attention_mask: new ort.Tensor("int64", BigInt64Array.from([1n]), [1, 1]),
  };
  return (await session.run(feeds, ["image_embeds"])).image_embeds;
}

await embed(photos[0]);
const start = process.hrtime.bigint();
for (const p of photos) await embed(p);
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(`node: ${photos.length} photos in ${ms.toFixed(0)} ms: ${((photos.length * 1000) / ms).toFixed(1)} photos/s`);
